// QUORVANE_FRAME_LOG=path, for measurements (bench/x11-cpu.sh) and tests: "shown T" once the
// first picture has reached the server, then "frame DEADLINE START END" per frame, all in
// CLOCK_MONOTONIC nanoseconds; and "image WIDTHxHEIGHT HOW" for every image a host makes, HOW
// saying how its pixels reach the server (the X11 host: "adopted" when the view draws into
// it, "shm" or "put" when they are copied in and put by MIT-SHM or not).
#pragma once

#include <cstdint>
#include <cstdio>

namespace quorvane {

class FrameLog {
 public:
  // Opens the file QUORVANE_FRAME_LOG names; without it, every call does nothing.
  FrameLog();
  ~FrameLog();
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;

  void shown();
  void image(int width, int height, const char* how);
  void frame(std::int64_t deadline, std::int64_t start, std::int64_t end);

 private:
  std::FILE* file_ = nullptr;
  bool shown_ = false;
};

}  // namespace quorvane
