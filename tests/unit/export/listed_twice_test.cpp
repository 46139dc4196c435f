// A channel listed twice is rendered, widened, scaled and drawn twice from the same picture:
// the pictures of the first listing must still be there for the second.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "export/export_driver.h"
#include "image/capture.h"
#include "test_support.h"

namespace viraduve {
namespace Export {
namespace {

TEST(ListedTwice, EveryListingIsDrawnAndWritten) {
  for (const bool layers : {false, true}) {
    SCOPED_TRACE(layers ? "with margins" : "without margins");
    test::TempDir dir;
    for (int c = 0; c < 2; ++c) {
      cv::Mat m(100, 201, CV_16UC1, cv::Scalar(4000 + 1000 * c));
      m(cv::Rect(20 + 30 * c, 30, 40, 40)).setTo(60000);
      test::writeImage(dir.file("ch" + std::to_string(c) + ".tif"), m);
    }
    ExportJob job;
    job.mode = ImageMode_Chemi;
    job.imageParams.resize(2);
    job.imageParams[1].r = 0;  // channel 1 tinted green
    job.imageParams[1].g = 255;
    job.imageParams[1].b = 0;
    job.overlayList = {1, 0, 1};
    job.attributes.dpi = 254;
    job.attributes.width = 2.0f;
    job.attributes.height = 1.0f;
    job.attributes.format = 1;
    job.attributes.channelSelection = 2;
    job.attributes.exportLayers = layers;
    std::vector<std::string> names;
    Capture capture(dir.path());
    runImageExport(capture, job, names);
    EXPECT_EQ(test::folderEntries(dir.file("output")),
              (std::vector<std::string>{"ch0.png", "ch1.png"}));
    for (const char* name : {"output/ch0.png", "output/ch1.png"}) {
      const cv::Mat written = cv::imread(dir.file(name), cv::IMREAD_UNCHANGED);
      ASSERT_EQ(written.type(), CV_8UC3) << name;
      EXPECT_LE(written.cols, 200) << name;
      EXPECT_GE(written.cols, 199) << name;
    }
  }
}

}  // namespace
}  // namespace Export
}  // namespace viraduve
