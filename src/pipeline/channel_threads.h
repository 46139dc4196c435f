// Work that is independent per channel, run on several threads with the log and the errors
// of a sequential run.
#pragma once

#include <cstddef>
#include <functional>

namespace viraduve {
namespace ImageProcessing {

// The number of threads per-channel work may use: VIRADUVE_THREADS (a whole number from 1
// to 64), read once per process; 1 when unset or invalid.
int channelThreads();
// Replaces that number for the rest of the process (0 goes back to the rule above); for
// tests that compare runs with different thread counts.
void setChannelThreads(int threads);

// Runs work(0) ... work(count - 1), on up to channelThreads() threads. The lines each call
// logs are written in channel order, as a sequential run writes them; when a call throws,
// the lines of the channels before it and its own are written and its exception is
// rethrown, as if the later channels had not run. work must touch nothing another channel's
// call touches (except reading).
void forEachChannel(std::size_t count, const std::function<void(std::size_t)>& work);
// The same on up to threads threads: for a caller that has sized per-thread state by a
// thread count read once, so that a later change of the setting cannot make two channels
// share it.
void forEachChannel(std::size_t count, int threads,
                    const std::function<void(std::size_t)>& work);

}  // namespace ImageProcessing
}  // namespace viraduve
