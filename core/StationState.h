// Process-wide state of the station that outlives no run: the alarm-picture queues and the
// counters of pictures uploaded and mails sent since start.
#pragma once

#include <atomic>

#include "core/PictureQueue.h"

namespace vigil {

// Pictures waiting for the FTP upload: filled on the UI thread, read and emptied by the
// uploader's worker thread; the queue's own lock guards every access.
extern TPictureQueue FtpQueue;
// Pictures waiting for the alert e-mail: shared with the mail thread under the same kind of
// lock.
extern TPictureQueue MailQueue;
extern std::atomic<int> UploadCount;
extern std::atomic<int> MailCount;

}  // namespace vigil
