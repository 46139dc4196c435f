// Image-size working matrices that the steps of one detection reuse instead of allocating a
// fresh block each. A block of this size comes from a new memory mapping whose pages the
// kernel must zero on first touch, which costs more than many of the filters writing into it;
// OpenCV writes into a destination of the right size and type in place, so a step that takes
// its temporaries from here gets the same pixels at no such cost.
//
// Rules for a step that takes a slot: it writes every pixel before reading one (each OpenCV
// call with the slot as its destination does), it does not hand the matrix (or a view of it)
// to anything that outlives the step, and two matrices alive at the same time use two slots.
// The detector has one of its own; a driver whose detectors run one after the other on
// pictures of one size lends them one workspace (BandLaneDetectionImpl::useWorkspace), so the
// next detector writes into the pages the previous one left. Detectors that run at the same
// time never share one.
#pragma once

#include <array>

#include <opencv2/core.hpp>

namespace viraduve {

class Workspace {
 public:
  // kImage holds the normalised picture of a preparation (the whole picture, or the frame
  // for lane detection; the detector keeps it, so no other step may take it, except the band
  // update's falling edges once the picture is smoothed and no longer read, and lane
  // detection's horizontal gradient once the frame is smoothed); the others are for
  // temporaries, except that lane detection keeps its vertical gradient in kSecond from
  // makeGradients to the end of its band search (no step in between takes it). Lane
  // detection and the band update leave kThird empty.
  enum Slot { kFirst = 0, kSecond = 1, kThird = 2, kImage = 3, kSlots = 4 };

  // The slot's matrix, of size x type: kept when it already is, allocated anew otherwise.
  // What it holds is left over from an earlier step.
  cv::Mat& matrix(Slot slot, cv::Size size, int type) {
    cv::Mat& m = slots_[slot];
    m.create(size, type);
    return m;
  }
  // The slot's matrix as it is, as the destination of an OpenCV call (which keeps its buffer
  // when size and type match, and allocates only when the call writes at all).
  cv::Mat& matrix(Slot slot) { return slots_[slot]; }

  // Gives the memory back (the matrices become empty).
  void release() {
    for (cv::Mat& m : slots_) m.release();
  }

 private:
  std::array<cv::Mat, kSlots> slots_;
};

}  // namespace viraduve
