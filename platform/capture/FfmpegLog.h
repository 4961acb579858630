// FFmpeg's log lines, handed to the program instead of standard error.
#pragma once

#include <functional>
#include <string>

namespace vigil::capture {

enum class FfmpegLogLevel { Error, Warning, Other };  // Error includes fatal and panic lines

// Receives every line FFmpeg logs at warning level or above, on whichever thread logs it.
using FfmpegLogSink = std::function<void(FfmpegLogLevel level, const std::string& line)>;

// Replaces the sink; an empty one gives FFmpeg its own default back.
void SetFfmpegLogSink(FfmpegLogSink sink);

}  // namespace vigil::capture
