#include "pipeline/channel_threads.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/log.h"

namespace viraduve {
namespace ImageProcessing {

namespace {

constexpr int kMaxThreads = 64;

int threadsFromEnvironment() {
  const char* text = std::getenv("VIRADUVE_THREADS");
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*end == '\0' && n >= 1 && n <= kMaxThreads) return static_cast<int>(n);
  }
  // One by default: channels searched at the same time each hold their working images, which
  // raises the peak memory of a call in the host's process.
  return 1;
}

std::atomic<int> chosenThreads{0};

// What one channel's call left: its log lines and its exception, if any.
struct ChannelRun {
  std::string log;
  std::exception_ptr error;
};

}  // namespace

int channelThreads() {
  static const int fromEnvironment = threadsFromEnvironment();
  const int chosen = chosenThreads.load();
  return chosen > 0 ? chosen : fromEnvironment;
}

void setChannelThreads(int threads) { chosenThreads.store(std::max(0, threads)); }

void forEachChannel(std::size_t count, const std::function<void(std::size_t)>& work) {
  forEachChannel(count, channelThreads(), work);
}

void forEachChannel(std::size_t count, int maxThreads,
                    const std::function<void(std::size_t)>& work) {
  const std::size_t threads = std::min(count, static_cast<std::size_t>(std::max(1, maxThreads)));
  if (threads <= 1) {
    for (std::size_t c = 0; c < count; ++c) work(c);
    return;
  }
  std::vector<ChannelRun> runs(count);
  std::atomic<std::size_t> next{0};
  const auto worker = [&]() {
    for (std::size_t c = next++; c < count; c = next++) {
      ChannelRun& run = runs[c];
      std::string*& sink = threadLogSink();
      std::string* const outer = sink;
      sink = &run.log;
      try {
        work(c);
      } catch (...) {
        run.error = std::current_exception();
      }
      sink = outer;
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    // Without another thread the work is shared by fewer.
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  worker();
  for (std::thread& t : pool) t.join();

  for (ChannelRun& run : runs) {
    if (!run.log.empty()) {
      if (std::string* sink = threadLogSink()) {
        sink->append(run.log);
      } else {
        std::cout.write(run.log.data(), static_cast<std::streamsize>(run.log.size()));
        std::cout.flush();
      }
    }
    if (run.error) std::rethrow_exception(run.error);
  }
}

}  // namespace ImageProcessing
}  // namespace viraduve
