// Band selection across lanes and replicate statistics.
#include <gtest/gtest.h>

#include <cmath>

#include "report/band_selection.h"
#include "report/replicates.h"
#include "test_support.h"

namespace viraduve {
namespace report {
namespace {

// Fixes the columns at 10..30 so that only the rows and the channel vary. The argument order
// differs from test::bandAt, which it shadows here.
Band2D bandAt(int y1, int y2, uint32_t channel) { return test::bandAt(channel, 10, y1, 30, y2); }

TEST(BandSelection, PicksByPositionRowsOrSizes) {
  Lane2D lane = test::laneAt(20, 0, 20, 200, 0);
  // Listed out of order and mixed with another channel, as merged detections are.
  lane.bands = {bandAt(100, 110, 0), bandAt(20, 30, 0), bandAt(50, 60, 1), bandAt(55, 65, 0)};
  // Channel 0's indices come back in row order from the top: rows 20, 55 and 100 give bands 1, 3
  // and 0. Band 2 is the only one on channel 1.
  EXPECT_EQ(bandsOfChannel(lane, 0), (std::vector<std::size_t>{1, 3, 0}));
  EXPECT_EQ(bandsOfChannel(lane, 1), (std::vector<std::size_t>{2}));

  // Maps a band index to its size: band 0 is 300, band 1 is 2000, band 2 is 900 and band 3 is 800.
  const auto sizes = [](std::size_t k) -> std::optional<double> {
    const double s[] = {300, 2000, 900, 800};
    return s[k];
  };
  struct Case {
    const char* name;
    BandSelector s;
    std::optional<std::size_t> expected;
  };
  // An index counts within the channel's row order from 0: index 1 is band 3, and index 3 lies
  // past channel 0's three bands.
  BandSelector second;
  second.index = 1;
  BandSelector past;
  past.index = 3;
  BandSelector rows;
  rows.kind = BandSelector::Kind::Rows;
  rows.low = 40;
  rows.high = 120;  // bands 3 (centre 60) and 0 (105): 60 is nearer the middle, 80
  BandSelector otherChannel = rows;
  otherChannel.channel = 1;
  // Of channel 0's sizes only band 3's 800 lies in 700..1000, nearest the geometric middle of
  // about 837. Band 2's 900 is on channel 1, so it does not count.
  BandSelector window;
  window.kind = BandSelector::Kind::Sizes;
  window.low = 700;
  window.high = 1000;
  // No band of any channel has a size between 3000 and 5000.
  BandSelector empty = window;
  empty.low = 3000;
  empty.high = 5000;
  const Case cases[] = {{"second from the top", second, 3},
                        {"past the last", past, std::nullopt},
                        {"row window", rows, 3},
                        {"row window, channel 1", otherChannel, 2},
                        {"size window, nearest its geometric middle", window, 3},
                        {"size window holding nothing", empty, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(selectBand(lane, c.s, sizes), c.expected) << c.name;
}

TEST(LaneGeometry, CentreLineAtARow) {
  // The lane runs from x 100 at row 0 to x 110 at row 100, so row 50 is halfway, at 105.
  Lane2D lane = test::laneAt(100, 0, 110, 100, 0);
  EXPECT_DOUBLE_EQ(laneCentreAt(lane, 50), 105.0);
  // With y2 equal to y1 the lane has no height, and laneCentreAt gives x1.
  lane.y2 = 0;
  EXPECT_DOUBLE_EQ(laneCentreAt(lane, 50), 100.0) << "a lane without height stands at x1";
  // centreRow is the mean of y1 and y2: (10 + 13) / 2 = 11.5.
  EXPECT_DOUBLE_EQ(centreRow(bandAt(10, 13, 0)), 11.5);
}

TEST(Replicates, MeanSpreadAndFoldChange) {
  std::vector<GroupStats> groups(3);
  groups[0].group = "control";
  groups[0].values = {100, 110, 90};
  groups[1].group = "treated";
  groups[1].values = {200, 260, 230};
  groups[2].group = "empty";
  // Control has mean 100 and deviations 10, 0, -10, so its sample sd is sqrt(200 / 2) = 10.
  // Treated has mean 230 and deviations -30, 30, 0, so sqrt(1800 / 2) = 30, and its fold change is
  // 230 / 100 = 2.3. The empty group has no values, so it gets no mean and no fold change.
  summariseGroups(groups, "control");
  EXPECT_DOUBLE_EQ(*groups[0].mean, 100.0);
  EXPECT_DOUBLE_EQ(*groups[0].sd, 10.0);
  EXPECT_DOUBLE_EQ(*groups[0].cvPercent, 10.0);
  EXPECT_DOUBLE_EQ(*groups[0].foldChange, 1.0);
  EXPECT_DOUBLE_EQ(*groups[1].mean, 230.0);
  EXPECT_DOUBLE_EQ(*groups[1].sd, 30.0);
  EXPECT_DOUBLE_EQ(*groups[1].foldChange, 2.3);
  EXPECT_NEAR(*groups[1].log2FoldChange, std::log2(2.3), 1e-12);
  EXPECT_FALSE(groups[2].mean);
  EXPECT_FALSE(groups[2].foldChange);

  std::vector<GroupStats> single(2);
  single[0].group = "a";
  single[0].values = {0.0};
  single[1].group = "b";
  single[1].values = {5.0};
  // A single value gives no sd, and a zero mean for the reference group gives b no fold change.
  summariseGroups(single, "a");
  EXPECT_FALSE(single[0].sd) << "one value has no spread";
  EXPECT_FALSE(single[1].foldChange) << "no fold change against a zero mean";
}

}  // namespace
}  // namespace report
}  // namespace viraduve
