// Detection in a frame normalises the frame alone (and reads the whole picture's border
// strips for the polarity): its pixels, polarity and log must be those of the frame of the
// whole normalised picture, also on a workspace that holds stale pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include <opencv2/imgproc.hpp>

#include "detector/BandLaneDetectionImpl.h"
#include "test_support.h"

namespace viraduve {
namespace {

bool sameBits(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int r = 0; r < a.rows; ++r)
    if (std::memcmp(a.ptr(r), b.ptr(r), a.cols * a.elemSize()) != 0) return false;
  return true;
}

// A picture whose border strips average near the polarity threshold of 0.4: bright in
// stripes, random inside.
cv::Mat picture(int rows, int cols, int seed) {
  cv::Mat img(rows, cols, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(img, cv::RNG::UNIFORM, 0, 256);
  for (int c = 0; c < cols; c += 3) img.at<uchar>(0, c) = 255;
  return img;
}

struct Prepared {
  std::string log;
  int background;
  cv::Mat frame;
};

Prepared prepare(const cv::Mat& img, const ROI& roi, int background, bool filtered,
                 Workspace& work) {
  BandLaneDetectionImpl detector;
  detector.useWorkspace(work);
  detector.background_ = background;
  Prepared p;
  p.log = test::logOf([&] { detector.prepareData(img, roi, filtered); });
  p.background = detector.background_;
  p.frame = detector.normed_image_.clone();
  if (!filtered) {
    const cv::Rect r(roi.x1, roi.y1, roi.x2 - roi.x1 + 1, roi.y2 - roi.y1 + 1);
    p.frame = detector.img_norm_(r).clone();
  }
  return p;
}

// The log without the lines that name the gradients, which only the frame preparation makes.
std::string withoutGradients(const std::string& log) {
  std::istringstream in(log);
  std::string line, kept;
  while (std::getline(in, line))
    if (line.find("grad_") == std::string::npos) kept += line + "\n";
  return kept;
}

TEST(PrepareFrame, FramePixelsOfTheWholeNormalisedPicture) {
  const struct {
    int rows, cols;
    ROI frame;
  } cases[] = {
      {61, 97, {5, 3, 90, 57}},     // 86 columns: not a multiple of the vector width
      {40, 64, {16, 0, 47, 39}},    // 16-aligned
      {30, 40, {0, 0, 39, 29}},     // the whole picture
      {33, 80, {79, 32, 79, 32}},   // one pixel in the corner
      {500, 3, {1, 0, 2, 499}},     // tall and narrow
  };
  for (const auto& c : cases) {
    for (int seed = 1; seed <= 3; ++seed) {
      const cv::Mat img = picture(c.rows, c.cols, seed);
      for (int background : {-1, 0, 1}) {
        SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows) + ", seed " +
                     std::to_string(seed) + ", background " + std::to_string(background));
        Workspace whole;
        const Prepared expected = prepare(img, c.frame, background, false, whole);
        // A fresh workspace, one left by a whole-picture preparation, and one whose picture
        // slot holds NaN of the frame's size.
        Workspace fresh;
        Workspace stale;
        stale.matrix(Workspace::kImage,
                     cv::Size(c.frame.x2 - c.frame.x1 + 1, c.frame.y2 - c.frame.y1 + 1), CV_32F)
            .setTo(std::numeric_limits<float>::quiet_NaN());
        for (Workspace* work : {&fresh, &whole, &stale}) {
          const Prepared framed = prepare(img, c.frame, background, true, *work);
          EXPECT_EQ(framed.background, expected.background);
          EXPECT_TRUE(sameBits(framed.frame, expected.frame));
          EXPECT_EQ(withoutGradients(framed.log), withoutGradients(expected.log));
        }
      }
    }
  }
}

// The polarity from the border strips alone decides as the mean over the whole normalised
// picture's strips does, right at the threshold too.
TEST(PrepareFrame, PolarityAtTheThreshold) {
  // 25 x 25: 100 strip samples; k of them at 255 give a mean of k / 100 (40 keeps, 41 inverts).
  for (int k : {40, 41}) {
    cv::Mat img(25, 25, CV_8UC1, cv::Scalar(0));
    int left = k;
    for (int x = 1; x <= 23 && left > 0; ++x, --left) img.at<uchar>(0, x) = 255;
    for (int x = 1; x <= 23 && left > 0; ++x, --left) img.at<uchar>(24, x) = 255;
    Workspace work;
    const Prepared framed = prepare(img, ROI{3, 3, 20, 20}, 0, true, work);
    EXPECT_EQ(framed.background, k == 40 ? -1 : 1) << k;
  }
}

}  // namespace
}  // namespace viraduve
