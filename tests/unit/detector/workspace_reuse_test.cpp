// Lane detection takes its frame-size temporaries from the detector's workspace, which keeps
// whatever the previous capture left in it: a detector that already worked on another capture
// (of the same or another size), or whose workspace holds garbage, must find exactly the lanes
// and write exactly the log of a fresh detector.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "detector/BandLaneDetectionImpl.h"
#include "detector/profile_steps.h"
#include "synth.h"
#include "test_support.h"

namespace viraduve {
namespace {

struct Detection {
  std::string log;
  std::string lanes;
};

std::string lanesText(const std::vector<Lane2D>& lanes) {
  std::ostringstream out;
  out.precision(17);
  for (const Lane2D& l : lanes) {
    out << "lane " << l.x1 << " " << l.y1 << " " << l.x2 << " " << l.y2 << " " << l.width << " "
        << l.lane_s << "\n";
    for (const Band2D& b : l.bands)
      out << "  band " << b.x1 << " " << b.y1 << " " << b.x2 << " " << b.y2 << " " << b.band_s_y
          << " " << b.lane_bg_volume << "\n";
  }
  return out.str();
}

Detection detectWith(BandLaneDetectionImpl& detector, const Image& image, const ROI& frame) {
  Detection d;
  std::vector<Lane2D> lanes;
  d.log = test::logOf([&] { detector.detect(image, frame, lanes); });
  d.lanes = lanesText(lanes);
  return d;
}

struct Capture {
  Image image;
  ROI frame;
};

Capture gel(int width, int height, int lanes, int bands, unsigned seed, const ROI& frame) {
  std::vector<cv::Mat> channels;
  synth::CapturePlan plan = synth::cleanGel(width, height, lanes, bands, seed);
  synth::render(plan, channels);
  Capture c;
  c.image.setMat(channels[0]);
  c.frame = frame;
  return c;
}

TEST(DetectorWorkspace, ReusedDetectorFindsWhatAFreshOneFinds) {
  const struct {
    const char* what;
    int w1, h1;
    ROI f1;
    int w2, h2;
    ROI f2;
  } cases[] = {
      // Same frame size: every slot is reused with the first capture's pixels in it.
      {"same size", 900, 600, ROI{0, 0, 899, 599}, 900, 600, ROI{0, 0, 899, 599}},
      {"same frame, 803 columns", 900, 600, ROI{37, 21, 839, 570}, 900, 600,
       ROI{37, 21, 839, 570}},
      // Other sizes: the slots are made anew.
      {"larger first", 1200, 700, ROI{5, 5, 1190, 690}, 900, 600, ROI{10, 10, 880, 590}},
      {"smaller first", 700, 500, ROI{0, 0, 699, 499}, 1100, 640, ROI{3, 7, 1090, 630}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Capture first = gel(c.w1, c.h1, 6, 4, 5, c.f1);
    const Capture second = gel(c.w2, c.h2, 8, 5, 23, c.f2);

    BandLaneDetectionImpl fresh;
    const Detection expected = detectWith(fresh, second.image, second.frame);
    ASSERT_NE(expected.lanes.find("band"), std::string::npos) << "the capture shows no band";

    BandLaneDetectionImpl reused;
    detectWith(reused, first.image, first.frame);
    const Detection again = detectWith(reused, second.image, second.frame);
    EXPECT_EQ(again.lanes, expected.lanes);
    EXPECT_EQ(again.log, expected.log);
  }
}

TEST(DetectorWorkspace, GarbageInTheSlotsDoesNotReachTheLanes) {
  const Capture capture = gel(1000, 620, 7, 4, 31, ROI{12, 9, 980, 600});
  BandLaneDetectionImpl fresh;
  const Detection expected = detectWith(fresh, capture.image, capture.frame);

  const cv::Size frameSize(capture.frame.x2 - capture.frame.x1 + 1,
                           capture.frame.y2 - capture.frame.y1 + 1);
  for (const float garbage : {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1.0f}) {
    SCOPED_TRACE(garbage);
    BandLaneDetectionImpl dirty;
    dirty.work().matrix(Workspace::kFirst, frameSize, CV_32F).setTo(garbage);
    dirty.work().matrix(Workspace::kSecond, frameSize, CV_32F).setTo(garbage);
    const Detection got = detectWith(dirty, capture.image, capture.frame);
    EXPECT_EQ(got.lanes, expected.lanes);
    EXPECT_EQ(got.log, expected.log);
  }
}

TEST(DetectorWorkspace, SlotKeepsItsBufferOnlyForTheSameSizeAndType) {
  Workspace ws;
  const uchar* first = ws.matrix(Workspace::kFirst, cv::Size(64, 48), CV_32F).data;
  EXPECT_EQ(ws.matrix(Workspace::kFirst, cv::Size(64, 48), CV_32F).data, first);
  EXPECT_NE(ws.matrix(Workspace::kSecond, cv::Size(64, 48), CV_32F).data, first);
  const cv::Mat& other = ws.matrix(Workspace::kFirst, cv::Size(48, 64), CV_32F);
  EXPECT_EQ(other.size(), cv::Size(48, 64));
  EXPECT_TRUE(other.isContinuous());
  EXPECT_EQ(ws.matrix(Workspace::kFirst, cv::Size(48, 64), CV_8U).type(), CV_8U);
  ws.release();
  EXPECT_TRUE(ws.matrix(Workspace::kSecond, cv::Size(0, 0), CV_32F).empty());
}

// The band update splits its vertical gradient in place: the halves must carry the bits of
// the two-matrix split, signed zeros, infinities and NaN included.
TEST(SplitSignsInPlace, SameBitsAsTheTwoMatrixSplit) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::vector<float>> rows = {
      {0.0f, -0.0f, 1.5f, -1.5f, 1e-40f, -1e-40f},
      {inf, -inf, nan, -nan, 3.0e38f, -3.0e38f},
  };
  cv::Mat g(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), CV_32F);
  for (int r = 0; r < g.rows; ++r)
    for (int c = 0; c < g.cols; ++c) g.at<float>(r, c) = rows[r][c];
  cv::Mat_<float> positive, negative;
  splitSigns(g, positive, negative);

  cv::Mat inPlace = g.clone();
  cv::Mat_<float> positive2, negative2;
  splitSignsInPlace(inPlace, positive2, negative2);
  EXPECT_EQ(positive2.data, inPlace.data);  // written over the gradient
  for (const auto& pair : {std::make_pair(positive, positive2), std::make_pair(negative, negative2)})
    for (int r = 0; r < g.rows; ++r)
      EXPECT_EQ(std::memcmp(pair.first.ptr(r), pair.second.ptr(r), g.cols * sizeof(float)), 0)
          << "row " << r;
}

// The drivers lend the detectors of one call one workspace: the band update of a channel
// then runs on the pages the previous detector left: lane detection's frame-size matrices, or
// the previous channel's search (its smoothed picture and both edge images, the falling edges
// in the slot of the normalised picture when the picture was smoothed).
struct UpdateCase {
  std::vector<Image> pictures{2};
  std::vector<Lane2D> lanes;
  ROI frame;
};

UpdateCase updateCase(int width, int height, bool darkOnBright) {
  UpdateCase u;
  for (int k = 0; k < 2; ++k) {
    synth::CapturePlan plan = synth::cleanGel(width, height, 6, 4, 40 + k);
    plan.darkOnBright = darkOnBright;
    std::vector<cv::Mat> channels;
    const synth::Truth truth = synth::render(plan, channels);
    u.pictures[k].setMat(channels[0]);
    const synth::TruthFrame& f = truth.frames.at(0);
    if (k == 1) {
      for (const synth::TruthLane& t : f.lanes) u.lanes.push_back(test::truthLane(f, t));
      u.frame = ROI{f.x1, f.y1, f.x2, f.y2};
    }
  }
  return u;
}

std::string bandUpdate(BandLaneDetectionImpl& detector, const Image& picture,
                       const UpdateCase& u) {
  std::vector<Lane2D> out;
  const std::string log =
      test::logOf([&] { detector.detect_new(picture, u.frame, u.lanes, 0, out); });
  std::ostringstream text;
  text.precision(17);
  for (const Lane2D& l : out)
    for (const Band2D& b : l.bands)
      text << b.x1 << " " << b.y1 << " " << b.x2 << " " << b.y2 << " " << b.band_s_x << " "
           << b.lane_bg_volume << "\n";
  return log + text.str();
}

TEST(DetectorWorkspace, BandUpdateOnALentWorkspaceFindsWhatAFreshDetectorFinds) {
  const struct {
    const char* what;
    int width, height;  // 902 and more: the band update smooths the picture first
    bool darkOnBright;
  } cases[] = {{"narrow", 800, 560, false}, {"widest unsmoothed", 901, 500, false},
               {"narrowest smoothed", 902, 500, false}, {"wide", 1100, 600, false},
               {"wide, dark on bright", 1100, 600, true}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UpdateCase u = updateCase(c.width, c.height, c.darkOnBright);
    BandLaneDetectionImpl fresh;
    const std::string expected = bandUpdate(fresh, u.pictures[1], u);
    ASSERT_NE(expected.find("Finishe band detection"), std::string::npos);
    const bool smoothed = BandLaneDetectionImpl::smoothsForBandSearch(c.width);
    EXPECT_EQ(smoothed, c.width >= 902);

    // What the previous detector leaves in the lent workspace.
    const struct {
      const char* what;
      std::function<void(Workspace&)> leave;
    } leftovers[] = {
        {"the previous channel's band update",
         [&](Workspace& lent) {
           BandLaneDetectionImpl previous;
           previous.useWorkspace(lent);
           bandUpdate(previous, u.pictures[0], u);
         }},
        {"lane detection in the frame",
         [&](Workspace& lent) {
           BandLaneDetectionImpl previous;
           previous.useWorkspace(lent);
           std::vector<Lane2D> lanes;
           test::logOf([&] { previous.detect(u.pictures[0], u.frame, lanes); });
           // Three frame-size matrices: the gradients over the normalised frame and in
           // kSecond, the erosion in kFirst.
           EXPECT_TRUE(lent.matrix(Workspace::kThird).empty());
           for (Workspace::Slot slot : {Workspace::kImage, Workspace::kFirst, Workspace::kSecond})
             EXPECT_FALSE(lent.matrix(slot).empty());
         }},
        {"NaN in every slot, of the picture's size",
         [&](Workspace& lent) {
           for (Workspace::Slot slot :
                {Workspace::kFirst, Workspace::kSecond, Workspace::kThird, Workspace::kImage})
             lent.matrix(slot, cv::Size(c.width, c.height), CV_32F).setTo(nan);
         }},
        {"huge values in every slot, of another size",
         [&](Workspace& lent) {
           for (Workspace::Slot slot :
                {Workspace::kFirst, Workspace::kSecond, Workspace::kThird, Workspace::kImage})
             lent.matrix(slot, cv::Size(c.width / 2, c.height + 3), CV_32F).setTo(3e38f);
         }},
    };
    for (const auto& l : leftovers) {
      SCOPED_TRACE(l.what);
      Workspace lent;
      l.leave(lent);
      BandLaneDetectionImpl next;
      next.useWorkspace(lent);
      EXPECT_EQ(bandUpdate(next, u.pictures[1], u), expected);
      // Three image-size matrices: the slot the search does not use gave its memory back.
      const cv::Size size(c.width, c.height);
      EXPECT_EQ(lent.matrix(Workspace::kImage).size(), size);
      EXPECT_EQ(lent.matrix(Workspace::kSecond).size(), size);
      EXPECT_EQ(lent.matrix(Workspace::kFirst).size(), smoothed ? size : cv::Size());
      EXPECT_EQ(lent.matrix(Workspace::kThird).size(), smoothed ? cv::Size() : size);
    }

    // A second channel writes into the pages the first one left.
    Workspace lent;
    {
      BandLaneDetectionImpl previous;
      previous.useWorkspace(lent);
      bandUpdate(previous, u.pictures[0], u);
    }
    const uchar* pages[] = {lent.matrix(Workspace::kImage).data,
                            lent.matrix(Workspace::kFirst).data,
                            lent.matrix(Workspace::kSecond).data,
                            lent.matrix(Workspace::kThird).data};
    BandLaneDetectionImpl next;
    next.useWorkspace(lent);
    EXPECT_EQ(bandUpdate(next, u.pictures[1], u), expected);
    EXPECT_EQ(lent.matrix(Workspace::kImage).data, pages[0]);
    EXPECT_EQ(lent.matrix(Workspace::kFirst).data, pages[1]);
    EXPECT_EQ(lent.matrix(Workspace::kSecond).data, pages[2]);
    EXPECT_EQ(lent.matrix(Workspace::kThird).data, pages[3]);
  }
}

}  // namespace
}  // namespace viraduve

namespace viraduve {
namespace {

// The detection driver's last frame empties the overlay once it is decoded, and the band
// width estimate gives its second blur's slot back before its edge search: neither may change
// what is found or logged.
TEST(DetectorWorkspace, DetectAndReleaseFindsWhatDetectFinds) {
  const struct {
    const char* what;
    int width, height;
    ROI frame;
  } cases[] = {{"whole picture", 900, 600, ROI{0, 0, 899, 599}},
               {"frame of 803 columns", 900, 600, ROI{37, 21, 839, 570}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Capture capture = gel(c.width, c.height, 6, 4, 17, c.frame);
    BandLaneDetectionImpl fresh;
    const Detection expected = detectWith(fresh, capture.image, capture.frame);
    ASSERT_NE(expected.lanes.find("band"), std::string::npos) << "the capture shows no band";

    Image overlay = capture.image;
    BandLaneDetectionImpl releasing;
    std::vector<Lane2D> lanes;
    const std::string log =
        test::logOf([&] { releasing.detectAndRelease(overlay, capture.frame, lanes); });
    EXPECT_EQ(lanesText(lanes), expected.lanes);
    EXPECT_EQ(log, expected.log);
    EXPECT_TRUE(overlay.mat().empty());
    EXPECT_EQ(overlay.cols(), 0);
  }
}

TEST(DetectorWorkspace, BandWidthGivesItsSecondBlurBack) {
  const Capture capture = gel(900, 600, 6, 4, 3, ROI{0, 0, 899, 599});
  BandLaneDetectionImpl detector;
  const cv::Mat img = capture.image.decodeGrey8();
  test::logOf([&] {
    detector.prepareData(img, capture.frame);
    int width = 0;
    detector.computeBandWidth(width);
    EXPECT_GT(width, 0);
  });
  EXPECT_TRUE(detector.work().matrix(Workspace::kSecond).empty());
  EXPECT_EQ(detector.work().matrix(Workspace::kFirst).size(), cv::Size(900, 600));
}

}  // namespace
}  // namespace viraduve
