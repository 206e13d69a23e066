// The short-lived threads of the frame passes (thumbnails, data URLs): a
// list's frames are decoded side by side instead of one after the other.
//
// Thread rules: for_each_frame_index returns only when every call has ended;
// `work` runs on several threads at once and must be safe for that.
#pragma once

#include <cstddef>
#include <functional>

namespace qv::smart_clip {

// Calls work(i) once for every i < count on up to `threads` threads (0: the
// machine's processor count, at most 8), the calling thread among them. An
// exception from `work` stops the pass and is thrown again here.
void for_each_frame_index(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

// The same for the i < count that taken(i), called first for each on the
// calling thread, does not settle (e.g. a frame whose image is already
// kept). When every one is settled no thread is started: on a loaded machine
// starting them costs more than the look-ups.
void for_each_untaken_frame_index(std::size_t count, unsigned threads, const std::function<bool(std::size_t)>& taken,
                                  const std::function<void(std::size_t)>& work);

}  // namespace qv::smart_clip
