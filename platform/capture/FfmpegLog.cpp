/*
 * Routes FFmpeg's log output to one replaceable callback. The sink sits in a shared pointer under
 * a mutex, and each log call takes its own reference first, so a sink replaced on another thread
 * stays alive until that call returns. Only warnings and errors pass, each formatted with its
 * context prefix and with trailing line breaks removed.
 */
#include "platform/capture/FfmpegLog.h"

#include <cstdarg>
#include <memory>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace vigil::capture {

namespace {

std::mutex sinkMutex;
std::shared_ptr<const FfmpegLogSink> currentSink;

std::shared_ptr<const FfmpegLogSink> Sink() {
  std::lock_guard lock(sinkMutex);
  return currentSink;
}

void Callback(void* avcl, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  std::shared_ptr<const FfmpegLogSink> sink = Sink();
  if (!sink) return;
  char line[1024];
  int printPrefix = 1;  // every call is taken as a line of its own, prefixed by its context
  va_list copy;
  // The formatter consumes its argument list, so it works on a copy and leaves the caller's list
  // untouched.
  va_copy(copy, args);
  av_log_format_line2(avcl, level, format, copy, line, sizeof line, &printPrefix);
  va_end(copy);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  (*sink)(level <= AV_LOG_ERROR ? FfmpegLogLevel::Error : FfmpegLogLevel::Warning, text);
}

}  // namespace

void SetFfmpegLogSink(FfmpegLogSink sink) {
  std::lock_guard lock(sinkMutex);
  if (sink) {
    currentSink = std::make_shared<const FfmpegLogSink>(std::move(sink));
    av_log_set_callback(Callback);
  } else {
    currentSink.reset();
    av_log_set_callback(av_log_default_callback);
  }
}

}  // namespace vigil::capture
