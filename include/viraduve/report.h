// The report for C++ hosts: quality flags, sizes read from a ladder, the linear range of a
// dilution series, replicate statistics and lane profiles, computed beside the band measures
// (which it takes as the band analysis gives them and never changes).
//
// Indices are positions from 0: a frame in the frame list, a lane in its frame's lane list, a
// band in its lane's band list. Rows and columns are image pixels (y downwards).
// docs/report.md gives every formula and threshold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viraduve/export.h"
#include "viraduve/records.h"

namespace viraduve {
namespace report {

struct LaneRef {
  std::size_t frame = 0;
  std::size_t lane = 0;
};

// How ladder sizes are read: log10(size) as a function of the band's centre row.
enum class LadderFit { LogLinear, Quadratic, CubicSpline, PointToPoint };

struct LadderLane {
  LaneRef lane;
  // The bands (positions in the lane's band list) that carry the sizes, top to bottom; empty:
  // every band of the ladder channel.
  std::vector<std::size_t> bands;
};

struct LadderRequest {
  // One or more lanes of one frame, each carrying the whole ladder. With two or more, a band
  // is sized with the ladder rows interpolated at its lane's position between its two
  // neighbouring ladders (corrects gels that run faster on one side).
  std::vector<LadderLane> lanes;
  std::vector<double> sizes;  // one per ladder band, largest (top) first, strictly decreasing
  std::string unit;           // copied to the answer: "bp", "kDa", ...
  std::string preset;         // the preset the sizes came from (empty: the caller's own)
  uint32_t channel = 0;       // the channel whose bands form the ladder
  LadderFit fit = LadderFit::LogLinear;
};

// The band measure a statistic reads.
enum class Measure { Volume, LocalBackground, GlobalBackground };

// Picks at most one band of a channel in each lane.
struct BandSelector {
  enum class Kind {
    Position,  // the index-th band of the channel, counted from the top
    Rows,      // the band whose centre row lies in [low, high] (nearest the middle)
    Sizes      // the band whose size lies in [low, high] (nearest the geometric middle)
  };
  std::string name;
  uint32_t channel = 0;
  Kind kind = Kind::Position;
  std::size_t index = 0;
  double low = 0.0;
  double high = 0.0;
};

struct DilutionPoint {
  LaneRef lane;
  double load = 0.0;  // relative amount loaded in the lane (any unit, > 0)
};

struct LinearRangeRequest {
  std::vector<DilutionPoint> points;
  BandSelector target;
  std::optional<BandSelector> control;  // a loading control followed in the same lanes
  Measure measure = Measure::LocalBackground;
  double tolerance = 0.15;  // allowed relative deviation from the line (and of the ratio)
};

struct ReplicateGroup {
  std::string name;
  std::vector<LaneRef> lanes;
};

struct ReplicatesRequest {
  std::vector<ReplicateGroup> groups;
  std::string reference;           // the group fold changes are taken against
  std::vector<BandSelector> rows;  // the band rows compared across the groups
  Measure measure = Measure::LocalBackground;
  // Divide by the lanes' normalisation factors when every lane of the groups has one.
  bool normalised = true;
};

struct ProfilesRequest {
  std::vector<uint32_t> channels;  // empty: every channel
  uint32_t radius = 30;            // rolling-ball radius in rows
};

struct ReportRequest {
  // A band is flagged saturated when the fraction of its pixels at the saturation level is
  // above this.
  double saturationThreshold = 0.0;
  // The saturation level in the analysed image for every channel; unset: found per channel.
  std::optional<int32_t> saturationLevel;
  std::vector<LadderRequest> ladders;  // at most one per frame
  std::vector<LinearRangeRequest> linearRanges;
  std::optional<ReplicatesRequest> replicates;
  std::optional<ProfilesRequest> profiles;
};

// ---- The answer ----

struct ChannelLevel {
  uint32_t channel = 0;
  bool inverted = false;         // the analysis inverts this channel (dark bands on light)
  int32_t saturationLevel = 0;   // in the analysed image: pixels at or above it are saturated
  int originalBits = 16;         // the depth the channel's values were recorded with
  int32_t step = 1;              // the spacing of the recorded levels in the 16-bit file
  bool fromRequest = false;
};

struct BandReport {
  std::size_t frame = 0;
  std::size_t lane = 0;
  std::size_t band = 0;
  uint32_t channel = 0;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  double area = 0.0;
  double volume = 0.0;
  double local_bg_volume = 0.0;
  double global_bg_volume = 0.0;
  double normFactor = 0.0;  // the lane's normalisation factor (0: none)
  double saturatedFraction = 0.0;
  bool saturated = false;
  double backgroundMean = 0.0;  // mean of the local background ring
  double backgroundSd = 0.0;    // its standard deviation
  std::optional<double> snr;    // (density - backgroundMean) / backgroundSd
  std::optional<double> size;
  bool extrapolated = false;
};

struct LaneReport {
  std::size_t frame = 0;
  std::size_t lane = 0;
  std::size_t bands = 0;
  std::vector<uint32_t> channelsWithoutBands;  // channels of the capture with no band here
};

struct Warning {
  std::size_t frame = 0;
  std::optional<std::size_t> lane;
  std::optional<std::size_t> band;
  std::optional<uint32_t> channel;
  std::string message;
};

struct LadderPoint {
  std::size_t lane = 0;   // the ladder lane (in its frame)
  std::size_t band = 0;
  double row = 0.0;
  double size = 0.0;
  double fitted = 0.0;
  double residualPercent = 0.0;
  // The error when this band is left out of the fit and read from the others.
  std::optional<double> crossValidatedPercent;
};

struct LadderReport {
  std::size_t frame = 0;
  std::vector<std::size_t> lanes;
  uint32_t channel = 0;
  LadderFit fit = LadderFit::LogLinear;
  std::string unit;
  std::string preset;
  std::vector<double> sizes;
  std::vector<LadderPoint> points;
  double rmsPercent = 0.0;
  std::optional<double> crossValidatedRmsPercent;
};

struct LineFit {
  std::size_t n = 0;
  double slope = 0.0;
  double intercept = 0.0;
  std::optional<double> r2;
};

struct SeriesPoint {
  LaneRef lane;
  double load = 0.0;
  std::optional<std::size_t> band;  // unset: no band selected in this lane
  std::optional<double> value;
  bool saturated = false;
  // "inside", "below" or "above" the linear range, "saturated", "missing" (no band), or
  // "undetermined" (no linear range could be found).
  std::string position;
  std::optional<double> predicted;   // from the linear-range fit
  std::optional<double> deviation;   // value / predicted - 1
};

struct Series {
  std::string name;
  uint32_t channel = 0;
  std::vector<SeriesPoint> points;
  std::optional<LineFit> all;     // every point with a value
  std::optional<LineFit> linear;  // the points inside the linear range
  std::optional<double> minLoad;  // the linear range
  std::optional<double> maxLoad;
};

struct RatioPoint {
  LaneRef lane;
  double load = 0.0;
  double ratio = 0.0;
  double deviation = 0.0;  // ratio / median - 1
  bool insideBoth = false;
};

struct RatioReport {
  std::vector<RatioPoint> points;
  double median = 0.0;
  std::optional<double> cvPercent;
  std::optional<double> changePerDoubling;  // relative change of the ratio per doubling of load
  bool proportional = false;
};

struct LinearRangeReport {
  Measure measure = Measure::LocalBackground;
  double tolerance = 0.0;
  Series target;
  std::optional<Series> control;
  std::optional<RatioReport> ratio;
};

struct GroupStats {
  std::string group;
  std::vector<LaneRef> lanes;   // the lanes that held a band
  std::vector<double> values;
  std::optional<double> mean;
  std::optional<double> sd;
  std::optional<double> cvPercent;
  std::optional<double> foldChange;
  std::optional<double> log2FoldChange;
};

struct ReplicateRow {
  std::string name;
  uint32_t channel = 0;
  std::vector<GroupStats> groups;
};

struct ReplicatesReport {
  Measure measure = Measure::LocalBackground;
  bool normalised = false;
  std::string reference;
  std::vector<ReplicateRow> rows;
};

struct ProfileBand {
  std::size_t band = 0;
  int32_t y1 = 0;
  int32_t y2 = 0;
  std::optional<double> size;
};

struct LaneProfile {
  LaneRef lane;
  uint32_t channel = 0;
  uint32_t radius = 0;
  int32_t firstRow = 0;             // values[i] belongs to row firstRow + i
  std::vector<double> values;       // mean across the lane at each row (16-bit units)
  std::vector<double> background;   // rolling-ball background; NaN after the last contact
  std::vector<double> sizes;        // ladder size at each row (empty without a ladder)
  std::vector<ProfileBand> bands;   // the lane's bands of this channel
};

struct Report {
  double saturationThreshold = 0.0;
  std::vector<ChannelLevel> channels;
  std::vector<BandReport> bands;
  std::vector<LaneReport> lanes;
  std::vector<Warning> warnings;
  std::vector<LadderReport> ladders;
  std::vector<LinearRangeReport> linearRanges;
  std::optional<ReplicatesReport> replicates;
  std::vector<LaneProfile> profiles;
};

// A ladder with its sizes as the maker publishes them.
struct LadderPreset {
  std::string name;
  std::string description;
  std::string unit;
  std::string source;
  std::vector<double> sizes;  // largest first
};

VIRADUVE_EXPORT const std::vector<LadderPreset>& ladderPresets();
// The preset of that name (case-insensitive), or nullptr.
VIRADUVE_EXPORT const LadderPreset* findLadderPreset(const std::string& name);

VIRADUVE_EXPORT const char* ladderFitName(LadderFit fit);
VIRADUVE_EXPORT const char* measureName(Measure measure, bool normalised = false);

// Measures the bands of lanesPerFrame in every channel of the capture (as getBandLaneAnalysis
// does) and reports on them. normFactors holds each lane's normalisation factor per frame (0
// or missing: none). Reads the channel files as they are; never writes them. Throws
// viraduve::Exception (code -4) with the reason when the request cannot be carried out.
VIRADUVE_EXPORT Report makeReport(const std::string& imageDir, ImageMode mode,
                                  const std::vector<ImageParam>& params,
                                  std::vector<std::vector<Lane2D>> lanesPerFrame,
                                  const std::vector<std::vector<double>>& normFactors,
                                  const ReportRequest& request);

// The same from the documents getReport takes, answering the report JSON. Throws
// viraduve::Exception with the reason where getReport answers a null pointer or "error".
VIRADUVE_EXPORT std::string makeReportJson(const std::string& imageDir,
                                           const std::string& frames, const std::string& mode,
                                           const std::string& reportRequest,
                                           const std::string& imageParas);

}  // namespace report
}  // namespace viraduve
