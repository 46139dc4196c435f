// The one-pass forms of the export's pixel steps against the steps they replace, pixel for
// pixel, on awkward pictures: odd widths, single pixels, views into wider pictures, every
// 16-bit value, all-zero and all-saturated channels.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "export/channel_rendering.h"
#include "export/export_driver.h"
#include "export/pixel_tables.h"

namespace viraduve {
namespace Export {
namespace {

struct Shape {
  int rows;
  int cols;
};

const Shape kShapes[] = {{1, 1}, {1, 7}, {3, 5}, {17, 13}, {2, 33}, {65, 3}, {5, 257}, {256, 259}};

// Every 16-bit value at least once, the rest random; 0 and 65535 at the last positions, where
// vectorised loops hand over to their scalar tails.
cv::Mat everyValue(Shape s, int channels, uint64 seed) {
  cv::Mat m(s.rows, s.cols, CV_16UC(channels));
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 65536);
  const std::size_t n = m.total() * static_cast<std::size_t>(channels);
  ushort* v = m.ptr<ushort>(0);
  for (std::size_t i = 0; i < n && i < 65536; ++i) v[i] = static_cast<ushort>(i * 7919 % 65536);
  if (n >= 2) {
    v[n - 1] = 65535;
    v[n - 2] = 0;
  }
  return m;
}

std::vector<std::pair<std::string, cv::Mat>> pictures(int channels) {
  std::vector<std::pair<std::string, cv::Mat>> out;
  uint64 seed = 1;
  for (const Shape& s : kShapes) {
    const std::string name = std::to_string(s.rows) + "x" + std::to_string(s.cols);
    out.emplace_back(name, everyValue(s, channels, seed++));
    out.emplace_back(name + " zero", cv::Mat(s.rows, s.cols, CV_16UC(channels), cv::Scalar::all(0)));
    out.emplace_back(name + " saturated",
                     cv::Mat(s.rows, s.cols, CV_16UC(channels), cv::Scalar::all(65535)));
  }
  // A view into a wider picture: rows that are not contiguous.
  const cv::Mat wide = everyValue({300, 301}, channels, 99);
  out.emplace_back("view", wide(cv::Rect(3, 2, 255, 297)));
  // All 65536 values in one picture of an odd width.
  out.emplace_back("all values", everyValue({256, 257}, channels, 7));
  return out;
}

void expectSamePixels(const cv::Mat& expected, const cv::Mat& actual) {
  ASSERT_EQ(expected.type(), actual.type());
  ASSERT_EQ(expected.size(), actual.size());
  EXPECT_EQ(cv::norm(expected, actual, cv::NORM_INF), 0.0);
}

TEST(PixelTables, NarrowTableIsTheConversionOfEveryValue) {
  cv::Mat values(258, 255, CV_16UC1, cv::Scalar::all(0));
  for (int i = 0; i < 65536; ++i) values.at<ushort>(i / 255, i % 255) = static_cast<ushort>(i);
  cv::Mat narrow;
  values.convertTo(narrow, CV_8U, 0.00392156862745098);
  const uchar* table = narrowTable();
  for (int i = 0; i < 65536; ++i) ASSERT_EQ(table[i], narrow.at<uchar>(i / 255, i % 255)) << i;
}

TEST(PixelTables, MarginsInOnePassMatchTheSteps) {
  const Offset asymmetric = Offset{3, 1, 0, 5};
  const Offset even = Offset{2, 2, 2, 2};
  for (int channels : {1, 3}) {
    for (const auto& [name, picture] : pictures(channels)) {
      for (const Offset& offset : {Offset(), asymmetric, even}) {
        SCOPED_TRACE(name + " channels " + std::to_string(channels) + " left " +
                     std::to_string(offset.left));
        // A grey picture stays in one channel; its three components are the steps' three.
        cv::Mat three;
        imgConvertTo(widenedWithMargins(picture, offset), three, 16, 3);
        expectSamePixels(widenedStepByStep(picture, offset), three);
      }
    }
  }
}

TEST(PixelTables, EightBitColourFormInOnePassMatchesTheConversion) {
  for (int channels : {1, 3}) {
    for (const auto& [name, picture] : pictures(channels)) {
      SCOPED_TRACE(name + " channels " + std::to_string(channels));
      cv::Mat expected;
      imgConvertTo(picture, expected, 8, 3);
      expectSamePixels(expected, narrowedToColour(picture));
    }
  }
}

// The way from a rendered picture to its file one colour component at a time (tint, margins,
// scaling to the print size, 8-bit form) against the steps on the whole picture: grey and
// tinted, with and without margins, shrinking, enlarging, halving exactly, keeping the size,
// down to a single pixel.
TEST(PixelTables, ComponentRouteMatchesTheSteps) {
  const Offset offset = Offset{3, 2, 1, 4};
  std::vector<std::pair<std::string, cv::Mat>> all = pictures(1);
  cv::RNG rng(5);
  for (int width : {9, 31, 64, 127, 250, 509}) {
    cv::Mat m(37, width, CV_16UC1);
    rng.fill(m, cv::RNG::UNIFORM, 0, 65536);
    all.emplace_back("random width " + std::to_string(width), m);
  }
  const struct {
    int r, g, b, background;
  } tints[] = {{255, 0, 0, -1}, {0, 255, 0, 1}, {255, 255, 0, -1}};
  std::vector<std::optional<TintTable>> tables{std::nullopt};
  for (const auto& t : tints) {
    TintTable table;
    ASSERT_TRUE(tintTable(t.r, t.g, t.b, t.background, table));
    tables.emplace_back(table);
  }
  for (const auto& [name, picture] : all) {
    for (std::size_t t = 0; t < tables.size(); ++t) {
      const TintTable* tint = tables[t] ? &*tables[t] : nullptr;
      const cv::Mat rendered =
          tint ? tintedStepByStep(picture, tints[t - 1].r, tints[t - 1].g, tints[t - 1].b,
                                  tints[t - 1].background)
               : picture;
      const cv::Mat source = tint ? narrowedGrey(picture) : picture;
      for (const Offset* margins : {static_cast<const Offset*>(nullptr), &offset}) {
        const cv::Mat steps = margins ? widenedStepByStep(rendered, *margins) : rendered;
        const cv::Size s = steps.size();
        const cv::Size targets[] = {s,
                                    {s.width / 2, s.height / 2},
                                    {s.width * 2, s.height * 2},
                                    {s.width + 1, s.height - 1},
                                    {s.width * 3 / 7 + 1, s.height * 5 / 9 + 1},
                                    {s.width * 13 / 5, s.height * 7 / 3},
                                    {1, 1},
                                    {1, s.height * 2}};
        for (const cv::Size& target : targets) {
          if (target.width < 1 || target.height < 1) continue;
          SCOPED_TRACE(name + " tint " + std::to_string(t) + (margins ? " margins" : "") +
                       " to " + std::to_string(target.width) + "x" +
                       std::to_string(target.height));
          cv::Mat scaled, expected;
          cv::resize(steps, scaled, target, 0, 0, cv::INTER_LINEAR);
          imgConvertTo(scaled, expected, 8, 3);
          ASSERT_TRUE(componentRoute(source, tint, margins));
          cv::Mat handed = source;  // shares the pixels; the route lets go of this header
          expectSamePixels(expected,
                           printedInComponents(std::move(handed), tint, margins, target));
          EXPECT_TRUE(handed.empty());
        }
      }
    }
  }
  // Pictures the route does not take: colour pictures, a grey without its tint's 8-bit form,
  // margins that cut into the picture.
  const Offset cut = Offset{-1, 0, 0, 0};
  EXPECT_FALSE(componentRoute(cv::Mat(3, 3, CV_16UC3), nullptr, nullptr));
  EXPECT_FALSE(componentRoute(cv::Mat(3, 3, CV_16UC1), &*tables[1], nullptr));
  EXPECT_FALSE(componentRoute(cv::Mat(3, 3, CV_16UC1), nullptr, &cut));
}

TEST(PixelTables, TintInOnePassMatchesTheSteps) {
  const struct {
    int r, g, b;
  } colours[] = {{255, 0, 0}, {0, 255, 0},     {0, 0, 255},     {255, 255, 0}, {12, 200, 77},
                 {0, 0, 0},   {255, 255, 255}, {128, 128, 128}, {250, 191, 8}, {1, 0, 254}};
  const auto all = pictures(1);
  for (const auto& c : colours) {
    for (int background : {-1, 1}) {
      for (const auto& [name, picture] : all) {
        SCOPED_TRACE(name + " colour " + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                     std::to_string(c.b) + " background " + std::to_string(background));
        expectSamePixels(tintedStepByStep(picture, c.r, c.g, c.b, background),
                         tintedPicture(picture, c.r, c.g, c.b, background));
      }
    }
  }
}

// The tint left to the margins step: the canvas written straight from the grey picture is the
// one the steps make from the tinted picture.
TEST(PixelTables, TintWithMarginsMatchesTheSteps) {
  const Offset offset = Offset{2, 5, 3, 0};
  const struct {
    int r, g, b;
  } colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 0, 0}, {255, 255, 255}};
  const auto all = pictures(1);
  int tables = 0;
  for (const auto& c : colours) {
    for (int background : {-1, 1}) {
      TintTable table;
      if (!tintTable(c.r, c.g, c.b, background, table)) continue;
      ++tables;
      for (const auto& [name, picture] : all) {
        for (const Offset& o : {Offset(), offset}) {
          SCOPED_TRACE(name + " colour " + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                       std::to_string(c.b) + " background " + std::to_string(background));
          expectSamePixels(
              widenedStepByStep(tintedStepByStep(picture, c.r, c.g, c.b, background), o),
              tintedWithMargins(narrowedGrey(picture), table, o));
        }
      }
    }
  }
  EXPECT_GT(tables, 0);
}

TEST(PixelTables, DisplayMappingThroughTheTableMatchesTheSteps) {
  const struct {
    int min, max;
    double gamma;
  } windows[] = {{0, 65535, 1.0},  {100, 60000, 1.0}, {1000, 2000, 2.0}, {0, 65535, 2.0},
                 {-50, 70000, 1.0}, {65534, 65535, 1.0}, {0, 1, 1.0},
                 // the step by step route: no window, or a power that is not a product
                 {500, 500, 1.0}, {600, 500, 1.0}, {0, 65535, 0.45}, {0, 65535, 3.0}};
  const auto all = pictures(1);
  for (const auto& w : windows) {
    CloudImageParam p;
    p.img_min = w.min;
    p.img_max = w.max;
    p.img_gamma = w.gamma;
    for (const auto& [name, picture] : all) {
      SCOPED_TRACE(name + " window " + std::to_string(w.min) + ".." + std::to_string(w.max) +
                   " gamma " + std::to_string(w.gamma));
      const cv::Mat expected = displayMapping(picture, p);
      expectSamePixels(expected, mappedForDisplay(picture, p));
      // Given up: mapped in its own pixels when nothing else shares them...
      cv::Mat sole = picture.clone();
      const uchar* pixels = sole.data;
      const cv::Mat mapped = mappedForDisplay(std::move(sole), p);
      expectSamePixels(expected, mapped);
      if (w.min < w.max && (w.gamma == 1.0 || w.gamma == 2.0)) EXPECT_EQ(mapped.data, pixels);
      // ...and never in pixels another header still reads.
      const cv::Mat kept = picture.clone();
      cv::Mat shared = kept;
      expectSamePixels(expected, mappedForDisplay(std::move(shared), p));
      expectSamePixels(picture, kept);
    }
  }
}

}  // namespace
}  // namespace Export
}  // namespace viraduve
