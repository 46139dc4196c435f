// The report: band quality for every band, then the sections the request asks for (sizes,
// linear ranges, replicates, profiles), each reading the measures of the bands as the band
// analysis left them.
#include "report/report_builder.h"

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "report/band_quality.h"
#include "report/band_selection.h"
#include "report/ladder.h"
#include "report/linear_range.h"
#include "report/profiles.h"
#include "report/replicates.h"
#include "report/statistics.h"

namespace viraduve {
namespace report {

namespace {

// Frame and lane are printed as the zero-based indices they hold, e.g. frame 1, lane 2 gives "lane
// 2 of frame 1".
std::string laneName(const LaneRef& l) {
  return "lane " + std::to_string(l.lane) + " of frame " + std::to_string(l.frame);
}

// Refuses rather than returns, so callers in checkRequest can index lanes[l.frame][l.lane]
// afterwards without a further test.
void checkLane(const LaneRef& l, const std::vector<std::vector<Lane2D>>& lanes, const char* what) {
  if (l.frame >= lanes.size()) {
    refuse(std::string(what) + ": frame " + std::to_string(l.frame) + " does not exist (" +
           std::to_string(lanes.size()) + " frames)");
  }
  if (l.lane >= lanes[l.frame].size()) {
    refuse(std::string(what) + ": " + laneName(l) + " does not exist (the frame has " +
           std::to_string(lanes[l.frame].size()) + " lanes)");
  }
}

void checkSelector(const BandSelector& s, std::size_t channels, const char* what) {
  if (s.channel >= channels) {
    refuse(std::string(what) + ": channel " + std::to_string(s.channel) +
           " does not exist (the capture has " + std::to_string(channels) + ")");
  }
  // The negated comparison also refuses a NaN bound, which a plain low > high test would let
  // through; position selectors skip the window checks.
  if (s.kind != BandSelector::Kind::Position && !(s.low <= s.high)) {
    refuse(std::string(what) + ": a window needs its low end below its high end");
  }
  // Written as !(low > 0) so zero, negative and NaN lows are all refused.
  if (s.kind == BandSelector::Kind::Sizes && !(s.low > 0.0)) {
    refuse(std::string(what) + ": a size window needs positive sizes");
  }
}

double measureOf(const Band2D& band, Measure measure) {
  switch (measure) {
    case Measure::Volume: return band.volume;
    case Measure::LocalBackground: return band.local_bg_volume;
    case Measure::GlobalBackground: return band.global_bg_volume;
  }
  // Reached only for a value outside the three listed measures.
  return 0.0;
}

// A missing entry, a non-positive factor and a non-finite factor all come back as 0.0, the single
// marker for "no normalisation" that replicates() tests.
double normFactorOf(const std::vector<std::vector<double>>& factors, const LaneRef& l) {
  if (l.frame >= factors.size() || l.lane >= factors[l.frame].size()) return 0.0;
  const double f = factors[l.frame][l.lane];
  return f > 0.0 && std::isfinite(f) ? f : 0.0;
}

std::string percent(double fraction) {
  std::ostringstream os;
  os.precision(3);
  // With three significant digits, a fraction of 0.02 prints as "2 %" and 0.12345 as "12.3 %".
  os << 100.0 * fraction << " %";
  return os.str();
}

class Builder {
 public:
  Builder(const ReportInputs& in, const ReportRequest& request) : in_(in), request_(request) {}

  // The order matters: channel levels feed bandQuality in reportBands, and reportBands fills
  // bandIndex_ and the band sizes that every later section reads through bandReport.
  Report run() {
    report_.saturationThreshold = request_.saturationThreshold;
    for (std::size_t c = 0; c < in_.analysed.size(); ++c) {
      report_.channels.push_back(channelLevel(in_.analysed[c], in_.inverted[c],
                                              static_cast<uint32_t>(c), request_.saturationLevel));
    }
    makeLadders();
    reportBands();
    for (const LinearRangeRequest& r : request_.linearRanges) report_.linearRanges.push_back(linearRange(r));
    if (request_.replicates) report_.replicates = replicates(*request_.replicates);
    if (request_.profiles) profiles(*request_.profiles);
    return std::move(report_);
  }

 private:
  void warn(const LaneRef& l, std::optional<std::size_t> band, std::optional<uint32_t> channel,
            const std::string& message) {
    Warning w;
    w.frame = l.frame;
    w.lane = l.lane;
    w.band = band;
    w.channel = channel;
    w.message = message;
    report_.warnings.push_back(std::move(w));
  }

  void makeLadders() {
    for (const LadderRequest& r : request_.ladders) {
      // checkRequest refuses a ladder without lanes and a second ladder in one frame, so front()
      // exists and each frame gets at most one entry.
      const std::size_t frame = r.lanes.front().lane.frame;
      ladders_[frame] = std::make_unique<FrameLadder>(r, frame, in_.lanes[frame]);
      report_.ladders.push_back(ladders_[frame]->report());
    }
  }

  void reportBands() {
    const std::size_t channels = in_.analysed.size();
    // bandIndex_[frame][lane][k] holds the position in report_.bands of band k of that lane, so
    // later sections can find a band's report from its place in the lane.
    bandIndex_.resize(in_.lanes.size());
    for (std::size_t f = 0; f < in_.lanes.size(); ++f) {
      bandIndex_[f].resize(in_.lanes[f].size());
      // Frames without a ladder get nullptr, and their bands keep whatever size a default
      // BandReport holds.
      const FrameLadder* ladder = ladders_.count(f) ? ladders_.at(f).get() : nullptr;
      for (std::size_t j = 0; j < in_.lanes[f].size(); ++j) {
        const Lane2D& lane = in_.lanes[f][j];
        const LaneRef ref{f, j};
        LaneReport lr;
        lr.frame = f;
        lr.lane = j;
        lr.bands = lane.bands.size();
        std::vector<bool> seen(channels, false);
        for (std::size_t k = 0; k < lane.bands.size(); ++k) {
          const Band2D& band = lane.bands[k];
          // checkRequest refused any band whose channel is not below the channel count, so this
          // index and the analysed image used below are in range.
          seen[band.channel] = true;
          BandReport b;
          b.frame = f;
          b.lane = j;
          b.band = k;
          b.channel = band.channel;
          b.x1 = band.x1;
          b.y1 = band.y1;
          b.x2 = band.x2;
          b.y2 = band.y2;
          b.area = band.area;
          b.volume = band.volume;
          b.local_bg_volume = band.local_bg_volume;
          b.global_bg_volume = band.global_bg_volume;
          b.normFactor = normFactorOf(in_.normFactors, ref);
          const BandQuality q = bandQuality(in_.analysed[band.channel], band,
                                            report_.channels[band.channel].saturationLevel);
          b.saturatedFraction = q.saturatedFraction;
          // The test is strict: with threshold 0.01 a band at 0.01 is not flagged, while one at
          // 0.02 is flagged and gets the warning "2 % of the band's pixels...".
          b.saturated = q.saturatedFraction > request_.saturationThreshold;
          b.backgroundMean = q.backgroundMean;
          b.backgroundSd = q.backgroundSd;
          b.snr = q.snr;
          if (ladder) {
            const FrameLadder::Reading r = ladder->read(lane, centreRow(band));
            b.size = r.size;
            b.extrapolated = r.extrapolated;
          }
          if (b.saturated) {
            warn(ref, k, band.channel,
                 percent(b.saturatedFraction) + " of the band's pixels are at the saturation level");
          }
          // The index is taken before the push, so it is the position the band is about to occupy.
          bandIndex_[f][j].push_back(report_.bands.size());
          report_.bands.push_back(b);
        }
        // An empty lane gets this one warning instead of one per channel; the channel loop below
        // still lists every channel in channelsWithoutBands but stays silent for it.
        if (lane.bands.empty()) {
          warn(ref, std::nullopt, std::nullopt, "the lane holds no band");
        }
        for (std::size_t c = 0; c < channels; ++c) {
          if (seen[c]) continue;
          lr.channelsWithoutBands.push_back(static_cast<uint32_t>(c));
          if (!lane.bands.empty()) {
            warn(ref, std::nullopt, static_cast<uint32_t>(c), "the lane holds no band in this channel");
          }
        }
        report_.lanes.push_back(std::move(lr));
      }
    }
  }

  const BandReport& bandReport(const LaneRef& l, std::size_t band) const {
    return report_.bands[bandIndex_[l.frame][l.lane][band]];
  }

  // The lambda lets selectBand look up a band's ladder size by its index in the lane, so size
  // windows see the sizes reportBands read from the ladder.
  std::optional<std::size_t> select(const LaneRef& l, const BandSelector& s) const {
    return selectBand(in_.lanes[l.frame][l.lane], s,
                      [&](std::size_t k) { return bandReport(l, k).size; });
  }

  Series series(const BandSelector& selector, const std::vector<DilutionPoint>& points,
                Measure measure) {
    Series s;
    s.name = selector.name;
    s.channel = selector.channel;
    for (const DilutionPoint& d : points) {
      SeriesPoint p;
      p.lane = d.lane;
      p.load = d.load;
      p.band = select(d.lane, selector);
      // A lane without a selected band keeps its point with the band unset, so the series keeps
      // one point per dilution lane in request order.
      if (p.band) {
        p.value = measureOf(in_.lanes[d.lane.frame][d.lane.lane].bands[*p.band], measure);
        p.saturated = bandReport(d.lane, *p.band).saturated;
      } else {
        warn(d.lane, std::nullopt, selector.channel,
             "linear range \"" + selector.name + "\": no band selected in this lane");
      }
      s.points.push_back(p);
    }
    return s;
  }

  LinearRangeReport linearRange(const LinearRangeRequest& r) {
    LinearRangeReport out;
    out.measure = r.measure;
    out.tolerance = r.tolerance;
    out.target = series(r.target, r.points, r.measure);
    analyseSeries(out.target, r.tolerance);
    if (r.control) {
      out.control = series(*r.control, r.points, r.measure);
      analyseSeries(*out.control, r.tolerance);
      out.ratio = ratioOf(out.target, *out.control, r.tolerance);
    }
    // The list holds the target and either the control or nullptr, which the s test skips; these
    // warnings carry the frame of the first point and no lane.
    for (const Series* s : {&out.target, out.control ? &*out.control : nullptr}) {
      if (s && !s->linear) {
        report_.warnings.push_back(
            Warning{r.points.front().lane.frame, std::nullopt, std::nullopt, s->channel,
                    "linear range \"" + s->name + "\": no run of three or more loads is linear "
                    "within the tolerance"});
      }
    }
    return out;
  }

  ReplicatesReport replicates(const ReplicatesRequest& r) {
    ReplicatesReport out;
    out.measure = r.measure;
    // An empty reference means the first group; checkRequest refused an empty group list, so
    // front() exists.
    out.reference = r.reference.empty() ? r.groups.front().name : r.reference;
    out.normalised = r.normalised;
    for (const ReplicateGroup& g : r.groups)
      for (const LaneRef& l : g.lanes)
        if (normFactorOf(in_.normFactors, l) == 0.0) out.normalised = false;

    std::vector<BandSelector> rows = r.rows;
    if (rows.empty()) {
      // One row per band position of channel 0, as many as the fullest lane holds.
      std::size_t most = 0;
      for (const ReplicateGroup& g : r.groups)
        for (const LaneRef& l : g.lanes)
          most = std::max(most, bandsOfChannel(in_.lanes[l.frame][l.lane], 0).size());
      // If the fullest lane holds five bands, rows "band 0" to "band 4" are made, each a selector
      // with index k.
      for (std::size_t k = 0; k < most; ++k) {
        BandSelector s;
        s.name = "band " + std::to_string(k);
        s.index = k;
        rows.push_back(s);
      }
    }
    for (const BandSelector& s : rows) {
      ReplicateRow row;
      row.name = s.name;
      row.channel = s.channel;
      for (const ReplicateGroup& g : r.groups) {
        GroupStats stats;
        stats.group = g.name;
        for (const LaneRef& l : g.lanes) {
          const std::optional<std::size_t> k = select(l, s);
          // A lane without a selected band is left out of its group, so stats.lanes and
          // stats.values stay the same length but may be shorter than the group's lane list.
          if (!k) {
            warn(l, std::nullopt, s.channel,
                 "replicates \"" + s.name + "\": no band selected in this lane");
            continue;
          }
          double v = measureOf(in_.lanes[l.frame][l.lane].bands[*k], r.measure);
          if (out.normalised) v /= normFactorOf(in_.normFactors, l);
          stats.lanes.push_back(l);
          stats.values.push_back(v);
        }
        row.groups.push_back(std::move(stats));
      }
      // Runs once every group of the row is filled, since fold changes compare each group with the
      // reference group of the same row.
      summariseGroups(row.groups, out.reference);
      out.rows.push_back(std::move(row));
    }
    return out;
  }

  void profiles(const ProfilesRequest& r) {
    std::vector<uint32_t> channels = r.channels;
    if (channels.empty())
      for (std::size_t c = 0; c < in_.analysed.size(); ++c) channels.push_back(static_cast<uint32_t>(c));
    for (uint32_t c : channels) {
      cv::Mat reduced;
      // The analysed image is converted to 8 bits with a fixed scale; laneProfile receives both
      // this reduced copy and the full-depth image.
      in_.analysed[c].convertTo(reduced, CV_8U, 0.00390625, 0.0);
      for (std::size_t f = 0; f < in_.lanes.size(); ++f) {
        const FrameLadder* ladder = ladders_.count(f) ? ladders_.at(f).get() : nullptr;
        for (std::size_t j = 0; j < in_.lanes[f].size(); ++j) {
          const Lane2D& lane = in_.lanes[f][j];
          const LaneRef ref{f, j};
          LaneProfile p = laneProfile(in_.analysed[c], reduced, lane, ref, c, r.radius);
          // Profile bands are matched to band reports by their index in the lane, which relies on
          // bandIndex_ having been filled for every lane.
          for (ProfileBand& b : p.bands) b.size = bandReport(ref, b.band).size;
          if (ladder) {
            for (std::size_t i = 0; i < p.values.size(); ++i)
              p.sizes.push_back(ladder->read(lane, static_cast<double>(p.firstRow) + i).size);
          }
          report_.profiles.push_back(std::move(p));
        }
      }
    }
  }

  const ReportInputs& in_;
  const ReportRequest& request_;
  Report report_;
  // Keyed by frame; filled by makeLadders and looked up by reportBands and profiles.
  std::map<std::size_t, std::unique_ptr<FrameLadder>> ladders_;
  std::vector<std::vector<std::vector<std::size_t>>> bandIndex_;
};

}  // namespace

void checkRequest(const ReportRequest& request, const std::vector<std::vector<Lane2D>>& lanes,
                  std::size_t channels) {
  // The negated range test also refuses NaN.
  if (!(request.saturationThreshold >= 0.0 && request.saturationThreshold < 1.0)) {
    refuse("saturationThreshold must lie in [0, 1)");
  }
  if (request.saturationLevel && (*request.saturationLevel < 1 || *request.saturationLevel > 65535)) {
    refuse("saturationLevel must lie in 1 .. 65535");
  }
  // Checked before the ladders because FrameLadder and reportBands index per-channel data by a
  // band's channel.
  for (std::size_t f = 0; f < lanes.size(); ++f) {
    for (std::size_t j = 0; j < lanes[f].size(); ++j) {
      for (std::size_t k = 0; k < lanes[f][j].bands.size(); ++k) {
        if (lanes[f][j].bands[k].channel >= channels) {
          refuse("band " + std::to_string(k) + " of " + laneName(LaneRef{f, j}) + " is in channel " +
                 std::to_string(lanes[f][j].bands[k].channel) + ", but the capture has " +
                 std::to_string(channels) + " channel(s)");
        }
      }
    }
  }
  std::vector<bool> hasLadder(lanes.size(), false);
  for (const LadderRequest& r : request.ladders) {
    if (r.lanes.empty()) refuse("a ladder needs at least one ladder lane");
    for (const LadderLane& l : r.lanes) checkLane(l.lane, lanes, "ladder");
    const std::size_t frame = r.lanes.front().lane.frame;
    // hasLadder is indexed by a frame that checkLane just accepted, so it is within the frame
    // count.
    if (hasLadder[frame]) refuse("frame " + std::to_string(frame) + " has two ladders");
    hasLadder[frame] = true;
    if (r.channel >= channels) refuse("ladder: channel " + std::to_string(r.channel) + " does not exist");
    // Built only for its construction and then discarded, so a ladder that cannot be built fails
    // here, before any measuring.
    FrameLadder check(r, frame, lanes[frame]);
  }
  for (const LinearRangeRequest& r : request.linearRanges) {
    if (r.points.empty()) refuse("linearRange: no lanes with loads");
    for (const DilutionPoint& p : r.points) {
      checkLane(p.lane, lanes, "linearRange");
      if (!(p.load > 0.0) || !std::isfinite(p.load)) refuse("linearRange: loads must be positive numbers");
    }
    checkSelector(r.target, channels, "linearRange target");
    if (r.control) checkSelector(*r.control, channels, "linearRange control");
    if (!(r.tolerance > 0.0)) refuse("linearRange: tolerance must be positive");
    for (const BandSelector* s : {&r.target, r.control ? &*r.control : nullptr}) {
      // Only the frame of the first dilution point is tested for a ladder.
      if (s && s->kind == BandSelector::Kind::Sizes && !hasLadder[r.points.front().lane.frame]) {
        refuse("linearRange: a size window needs a ladder in the frame of its lanes");
      }
    }
  }
  if (request.replicates) {
    const ReplicatesRequest& r = *request.replicates;
    if (r.groups.empty()) refuse("replicates: no groups");
    // An empty reference counts as found, since replicates() then falls back to the first group.
    bool referenceFound = r.reference.empty();
    for (std::size_t i = 0; i < r.groups.size(); ++i) {
      const ReplicateGroup& g = r.groups[i];
      // Each group is compared with every earlier one, so any repeated name is refused.
      for (std::size_t other = 0; other < i; ++other) {
        if (r.groups[other].name == g.name) refuse("replicates: two groups are named \"" + g.name + "\"");
      }
      if (g.lanes.empty()) refuse("replicates: group \"" + g.name + "\" has no lanes");
      for (const LaneRef& l : g.lanes) {
        checkLane(l, lanes, "replicates");
        for (const BandSelector& s : r.rows) {
          // Each size-window row is checked against the frame of every lane of every group,
          // because any lane may need a size.
          if (s.kind == BandSelector::Kind::Sizes && !hasLadder[l.frame]) {
            refuse("replicates: a size window needs a ladder in the frame of every lane");
          }
        }
      }
      if (g.name == r.reference) referenceFound = true;
    }
    if (!referenceFound) refuse("replicates: no group is named \"" + r.reference + "\"");
    // Selectors are checked once, after the groups, because they do not depend on the lanes.
    for (const BandSelector& s : r.rows) checkSelector(s, channels, "replicates row");
  }
  if (request.profiles) {
    for (uint32_t c : request.profiles->channels) {
      if (c >= channels) refuse("profiles: channel " + std::to_string(c) + " does not exist");
    }
  }
}

Report buildReport(const ReportInputs& inputs, const ReportRequest& request) {
  checkRequest(request, inputs.lanes, inputs.analysed.size());
  // Builder indexes frames, lanes and channels without further tests, so checkRequest must run
  // first.
  return Builder(inputs, request).run();
}

}  // namespace report
}  // namespace viraduve
