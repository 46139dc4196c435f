// Image-size working matrices that the steps of one detection reuse instead of allocating a
// fresh block each. A block of this size comes from a new memory mapping whose pages the
// kernel must zero on first touch, which costs more than many of the filters writing into it;
// OpenCV writes into a destination of the right size and type in place, so a step that takes
// its temporaries from here gets the same pixels at no such cost.
//
// Rules for a step that takes a slot: it writes every pixel before reading one (each OpenCV
// call with the slot as its destination does), it does not hand the matrix (or a view of it)
// to anything that outlives the step, and two matrices alive at the same time use two slots.
#pragma once

#include <array>

#include <opencv2/core.hpp>

namespace viraduve {

class Workspace {
 public:
  enum Slot { kFirst = 0, kSecond = 1, kSlots = 2 };

  // The slot's matrix, of size x type: kept when it already is, allocated anew otherwise.
  // What it holds is left over from an earlier step.
  cv::Mat& matrix(Slot slot, cv::Size size, int type) {
    cv::Mat& m = slots_[slot];
    m.create(size, type);
    return m;
  }

  // Gives the memory back (the matrices become empty).
  void release() {
    for (cv::Mat& m : slots_) m.release();
  }

 private:
  std::array<cv::Mat, kSlots> slots_;
};

}  // namespace viraduve
