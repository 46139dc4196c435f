// Lane detection's preparation: the frame normalised alone (with the whole picture's border
// strips for the polarity) must give the pixels, polarity and log of the frame of the whole
// normalised picture, also on a workspace that holds stale pixels; and what the lane and band
// searches take from the signed gradients instead of the half and negated images the
// preparation used to keep must be bit for bit what those images gave; the gradients
// themselves are those of the smoothed frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <opencv2/imgproc.hpp>

#include "detector/BandLaneDetectionImpl.h"
#include "detector/profile_steps.h"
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
          EXPECT_EQ(framed.log, expected.log);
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

// The gradients lane detection makes after the preparation are those of the smoothed frame,
// and the smoothed frame and the gradients it writes into reused workspace slots leave no
// trace of what the slots held.
TEST(PrepareData, GradientsOfTheSmoothedFrame) {
  const struct {
    int cols, rows;
    ROI frame;
  } cases[] = {{40, 30, {0, 0, 39, 29}}, {97, 61, {5, 3, 90, 57}}, {33, 80, {1, 10, 31, 70}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.cols) + " x " + std::to_string(k.rows));
    cv::Mat img(k.rows, k.cols, CV_8UC1);
    cv::randu(img, 0, 256);
    cv::Mat smoothed, gx, gy;
    // Fresh, and on a workspace whose smoothing slot holds stale pixels of the frame's size
    // or another size.
    for (const cv::Size stale : {cv::Size(), cv::Size(k.frame.x2 - k.frame.x1 + 1,
                                                      k.frame.y2 - k.frame.y1 + 1),
                                 cv::Size(7, 5)}) {
      Workspace work;
      if (!stale.empty())
        for (Workspace::Slot slot : {Workspace::kFirst, Workspace::kSecond, Workspace::kThird})
          work.matrix(slot, stale, CV_32F).setTo(1e30f);
      BandLaneDetectionImpl detector;
      detector.useWorkspace(work);
      test::logOf([&] { detector.prepareData(img, k.frame); });
      EXPECT_TRUE(detector.grad_x.empty() && detector.grad_y.empty());
      const cv::Mat normalised = detector.normed_image_.clone();
      double lowest = 0.0;
      double highest = 0.0;
      cv::minMaxLoc(normalised, &lowest, &highest);
      detector.makeGradients();
      if (smoothed.empty()) {
        cv::GaussianBlur(normalised, smoothed, cv::Size(5, 5), 5.0, 0, cv::BORDER_DEFAULT);
        cv::Sobel(smoothed, gx, CV_32F, 1, 0, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
        cv::Sobel(smoothed, gy, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
      }
      EXPECT_TRUE(sameBits(detector.grad_x, gx)) << stale;
      EXPECT_TRUE(sameBits(detector.grad_y, gy)) << stale;
      EXPECT_NE(detector.grad_x.data, detector.grad_y.data);
      // The horizontal gradient is written over the normalised frame, whose range is kept;
      // the third temporary slot stays as it was.
      EXPECT_EQ(detector.grad_x.data, work.matrix(Workspace::kImage).data);
      EXPECT_EQ(detector.grad_y.data, work.matrix(Workspace::kSecond).data);
      EXPECT_EQ(detector.normed_min_, lowest);
      EXPECT_EQ(detector.normed_max_, highest);
      EXPECT_EQ(work.matrix(Workspace::kThird).size(), stale);
    }
  }
}

// A gradient with both zeros, values that cancel in a column and large ones.
cv::Mat gradient(int rows, int cols) {
  cv::Mat g(rows, cols, CV_32F);
  cv::randu(g, -2.0f, 2.0f);
  cv::RNG rng(7);
  for (int r = 0; r < rows; ++r) {
    float* p = g.ptr<float>(r);
    for (int c = 0; c < cols; ++c) {
      const int pick = rng.uniform(0, 8);
      if (pick == 0) p[c] = 0.0f;
      if (pick == 1) p[c] = -0.0f;
      if (pick == 2) p[c] = r % 2 == 0 ? 0.25f : -0.25f;
      if (pick == 3) p[c] *= 1e30f;
    }
  }
  return g;
}

cv::Mat erodeColumns(const cv::Mat& whole, int left, int right) {
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3), cv::Point(1, 1));
  cv::Mat eroded;
  cv::erode(whole(cv::Rect(left, 0, right - left + 1, whole.rows)), eroded, element,
            cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  return eroded;
}

TEST(GradientHalves, ErodedColumnRangesOfEachHalf) {
  const cv::Mat g = gradient(57, 83);
  cv::Mat_<float> positive, negative;
  splitSigns(g, positive, negative);
  // Ranges at either edge, one column wide, inside, and the whole width.
  const struct {
    int left, right;
  } ranges[] = {{0, 9}, {73, 82}, {40, 41}, {17, 50}, {0, 82}, {1, 81}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(std::to_string(r.left) + ".." + std::to_string(r.right));
    EXPECT_TRUE(sameBits(erodedSignHalf(g, r.left, r.right, true),
                         erodeColumns(positive, r.left, r.right)));
    EXPECT_TRUE(sameBits(erodedSignHalf(g, r.left, r.right, false),
                         erodeColumns(negative, r.left, r.right)));
  }
}

TEST(GradientHalves, SumOfTheHalves) {
  for (const cv::Size size : {cv::Size(83, 57), cv::Size(1, 1), cv::Size(19, 3)}) {
    const cv::Mat g = gradient(size.height, size.width);
    cv::Mat_<float> positive, negative;
    splitSigns(g, positive, negative);
    cv::Mat added;
    cv::add(positive, negative, added);
    // Into a stale matrix of the size, and into an empty one.
    cv::Mat stale(size, CV_32F, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));
    cv::Mat fresh;
    sumOfSignHalves(g, stale);
    sumOfSignHalves(g, fresh);
    EXPECT_TRUE(sameBits(stale, added)) << size;
    EXPECT_TRUE(sameBits(fresh, added)) << size;
  }
}

// The side-edge search's column profile of the negated gradient: the region of the negation
// or the negation of the region give the same bits (+0 where the gradient holds -0, and where
// a column cancels).
TEST(GradientHalves, NegatedRegionProfile) {
  const cv::Mat g = gradient(57, 83);
  const cv::Mat negatedWhole = cv::Mat(-g);
  for (const cv::Rect region : {cv::Rect(0, 0, 83, 57), cv::Rect(3, 5, 31, 2),
                                cv::Rect(50, 10, 33, 40), cv::Rect(10, 56, 7, 1)}) {
    cv::Mat fromWhole, fromRegion;
    cv::reduce(negatedWhole(region), fromWhole, 0, cv::REDUCE_AVG);
    cv::reduce(cv::Mat(-g(region)), fromRegion, 0, cv::REDUCE_AVG);
    EXPECT_TRUE(sameBits(fromWhole, fromRegion)) << region;
  }
}

}  // namespace
}  // namespace viraduve
