/*
 * Turns the record of a sensor calibration, or of an adjustment sequence with its sensor part,
 * into one HTML page held in a string. Both public functions end in CertificateHtml, which writes
 * the identity table, the sensor sections and one section per mode, then appends the sequence
 * sections it was handed as finished HTML. Flags in the records decide which tables appear, so a
 * run that stopped early gives a shorter page. The plots are SVG text built from the sample lines
 * kept in the mode results. The records are only read and nothing is kept between calls.
 */
#include "Calibration/CalibrationCertificate.h"

#include "Calibration/AdjustmentRun.h"
#include "Calibration/AdjustmentSequence.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace {

// Works byte by byte, so "a<b" becomes "a&lt;b". The apostrophe stays as it is, which is why an
// attribute that takes this text has to stand in double quotes, as aria-label does in Plot.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\n':
            out += "<br>";
            break;
        // Without the cast, the bytes of a UTF-8 character would be negative where char is signed,
        // compare as below 0x20 and turn into blanks.
        default:
            // Control bytes of a device's text are shown as blanks.
            out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
        }
    }
    return out;
}

// Takes a copy, so the record keeps its padding. Blanks and NUL bytes are removed from the end in
// any mix, leading blanks stay, and a text of nothing else comes back empty.
std::string Trim(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// The format must consume exactly one double, as in Format("%.1f", 12.34), which gives "12.3". The
// result is cut at 63 characters, since snprintf keeps the last place of the buffer for the
// terminator.
std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Returns markup, so the result must not go through Escape. The two class names get their colours
// from the style block in CertificateHtml.
std::string PassFail(bool passed)
{
    return passed ? "<span class=\"pass\">pass</span>" : "<span class=\"fail\">FAIL</span>";
}

// One polyline of a plot. The colour goes into the SVG attribute unescaped and so has to be a
// fixed text of the program; the label is escaped.
struct Series {
    std::string label;
    std::string colour;
    std::vector<uint32_t> values;
};

// A line plot of one or more series over the same positions. Long series are drawn as the
// smallest and largest value of each of at most 500 bins, so a single dark pixel stays
// visible.
std::string Plot(const std::string& title, const std::vector<Series>& series)
{
    // The frame covers x 48 to 508 and y 22 to 142. The space to its left holds the level labels,
    // the strip above it the title and legend, and the strip below it the pixel count.
    constexpr double kWidth = 520, kHeight = 170, kLeft = 48, kTop = 22, kPlotW = 460, kPlotH = 120;
    // The longest series sets the horizontal scale for all. The limits start reversed, so the
    // first value replaces both of them.
    size_t length = 0;
    uint32_t low = UINT32_MAX, high = 0;
    for (const Series& s : series) {
        length = std::max(length, s.values.size());
        for (uint32_t v : s.values) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
        << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight << "\" role=\"img\" aria-label=\"" << Escape(title)
        << "\">\n<text x=\"" << kLeft << "\" y=\"14\" class=\"plottitle\">" << Escape(title) << "</text>\n";
    svg << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << kPlotW << "\" height=\"" << kPlotH
        << "\" fill=\"none\" stroke=\"#999\"/>\n";
    // Has to come before the scaling: with no values the limits are still reversed, and the x
    // positions would divide by a length of zero.
    if (length == 0) {
        svg << "<text x=\"" << kLeft + 10 << "\" y=\"" << kTop + 60 << "\">no data</text></svg>\n";
        return svg.str();
    }
    // A flat line would make the scale zero high and y() divide by zero. A line of 100 throughout
    // is drawn on a scale from 100 to 101, and the upper label then reads 101.
    if (high == low)
        high = low + 1;
    // A little room above and below, so that no line runs along the frame.
    const double span = double(high - low);
    // SVG counts y downwards, so y() subtracts from the lower edge of the frame. With values from
    // 100 to 300 the scale runs from 90 to 310, which puts 300 at y 27.5 and 100 at y 136.5.
    const double bottom = double(low) - span * 0.05, top = double(high) + span * 0.05;
    auto y = [&](uint32_t v) { return kTop + kPlotH - (double(v) - bottom) * kPlotH / (top - bottom); };
    // The 4 added to y lowers the text's baseline, so that the digits sit about level with the
    // value they name.
    svg << "<text x=\"" << kLeft - 4 << "\" y=\"" << Format("%.1f", y(high) + 4) << "\" text-anchor=\"end\">"
        << high << "</text>\n<text x=\"" << kLeft - 4 << "\" y=\"" << Format("%.1f", y(low) + 4)
        << "\" text-anchor=\"end\">" << low << "</text>\n"
        << "<text x=\"" << kLeft + kPlotW << "\" y=\"" << kTop + kPlotH + 14 << "\" text-anchor=\"end\">"
        << length << " pixels</text>\n";
    // The legend runs leftwards from the top right corner.
    double legendX = kLeft + kPlotW;
    for (const Series& s : series) {
        const size_t n = s.values.size();
        // Up to 500 values, a bin is a single sample and the line is drawn in full.
        const size_t bins = std::min<size_t>(n, 500);
        svg << "<polyline fill=\"none\" stroke=\"" << s.colour << "\" stroke-width=\"1\" points=\"";
        for (size_t b = 0; b < bins; ++b) {
            // Integer division spreads the remainder over the bins: 1200 values in 500 bins give
            // the ranges 0 to 2, 2 to 4, 4 to 7 and so on up to 1200, without gap or overlap. The
            // end is exclusive and at least one past the start, because minmax_element on an empty
            // range would return an iterator that may not be read.
            const size_t from = b * n / bins, to = std::max(from + 1, (b + 1) * n / bins);
            const auto [mn, mx] = std::minmax_element(s.values.begin() + std::ptrdiff_t(from),
                                                      s.values.begin() + std::ptrdiff_t(to));
            // Uses the sample's own position rather than the bin number, so series of different
            // lengths stay aligned. Sample 500 of 1000 lands at x 278.2.
            const double x = kLeft + (double(from) + 0.5) * kPlotW / double(length);
            // Both extremes get the same x and so show as a vertical stroke. A bin of equal values
            // needs just one point.
            svg << Format("%.1f", x) << ',' << Format("%.1f", y(*mn)) << ' ';
            if (*mx != *mn)
                svg << Format("%.1f", x) << ',' << Format("%.1f", y(*mx)) << ' ';
        }
        svg << "\"/>\n";
        if (series.size() > 1) {
            svg << "<text x=\"" << legendX << "\" y=\"14\" text-anchor=\"end\" fill=\"" << s.colour << "\">"
                << Escape(s.label) << "</text>\n";
            // Reserves 8 units for a character and 10 as a gap, an estimate of the text width. For
            // a colour line, "red" ends at 508, "green" at 474 and "blue" at 424.
            legendX -= 8.0 * double(s.label.size()) + 10;
        }
    }
    svg << "</svg>\n";
    return svg.str();
}

// A side's line as plotted: gray one series, colour its three planes.
std::vector<Series> SideSeries(const std::vector<uint32_t>& line, int samplesPerPixel)
{
    // The gray series can go without a label, as Plot writes no legend for a single series. Next
    // to the "needed" level its legend entry is simply blank.
    if (samplesPerPixel != 3)
        return {{"", "#333", line}};
    static const char* const kNames[3] = {"red", "green", "blue"};
    static const char* const kColours[3] = {"#c22", "#2a2", "#23c"};
    std::vector<Series> planes;
    // The line holds all red samples, then all green, then all blue. A line of 9 samples splits
    // into 0 to 3, 3 to 6 and 6 to 9; an empty line gives three empty planes, which Plot reports
    // as no data.
    const size_t n = line.size() / 3;
    for (size_t p = 0; p < 3; ++p)
        planes.push_back({kNames[p], kColours[p],
                          std::vector<uint32_t>(line.begin() + std::ptrdiff_t(p * n),
                                                line.begin() + std::ptrdiff_t((p + 1) * n))});
    return planes;
}

// The last line of a failed search with the level it needed drawn across it.
std::vector<Series> SearchSeries(const ModeResult& m, int side)
{
    // The needed level is added as a constant series as long as one plane. Being a series, it
    // counts towards the plot's scale, so it stays inside the frame even when the capture came
    // nowhere near it.
    std::vector<Series> series = SideSeries(m.searchLine[side], m.samplesPerPixel);
    const size_t n = series.empty() ? 0 : series.front().values.size();
    series.push_back({"needed", "#888", std::vector<uint32_t>(n, m.searchNeeded)});
    return series;
}

// The cells must keep the order of the column headings in ModeSection. The side is written
// unescaped, so pass a literal.
std::string LedRow(const char* side, const LedBlock& b)
{
    std::ostringstream row;
    row << "<tr><th>" << side << "</th><td>" << b.Red << "</td><td>" << b.Green << "</td><td>" << b.Blue
        << "</td><td>" << b.OppositeRed << "</td><td>" << b.OppositeGreen << "</td><td>" << b.OppositeBlue
        << "</td></tr>\n";
    return row.str();
}

std::string ModeSection(const ModeResult& m)
{
    // An empty error text is what makes a mode passed. The tables below depend on their own flags
    // and not on that verdict, so a failed mode still shows the stages it completed.
    std::ostringstream h;
    h << "<section class=\"mode\"><h2>" << Escape(m.Name()) << " &mdash; "
      << (m.samplesPerPixel == 3 ? "colour" : "gray") << ", " << m.resolution << " dpi, " << m.bitsPerSample
      << " bits " << PassFail(m.error.empty()) << "</h2>\n";
    if (!m.error.empty())
        h << "<p class=\"error\">" << Escape(m.error) << "</p>\n";
    h << "<p>Time taken: " << Format("%.2f", m.seconds) << " s</p>\n";
    if (m.ledsDone) {
        h << "<table><caption>LED on-times</caption><tr><th></th><th>Red</th><th>Green</th><th>Blue</th>"
             "<th>Opposite red</th><th>Opposite green</th><th>Opposite blue</th></tr>\n"
          << LedRow("Front", m.leds.Front) << LedRow("Back", m.leds.Back) << "</table>\n";
    }
    if (m.anaproDone) {
        // The int casts make gain and offset print as numbers even if their type is one byte wide,
        // which a stream would write as a character. ModeJson takes the same channels for front
        // and back.
        h << "<table><caption>Analog front end</caption><tr><th></th><th>Gain</th><th>Offset</th></tr>\n"
          << "<tr><th>Front (channel 1)</th><td>" << int(m.gain.Channel(1)) << "</td><td>"
          << int(m.offset.Channel(1)) << "</td></tr>\n<tr><th>Back (channel 2)</th><td>"
          << int(m.gain.Channel(2)) << "</td><td>" << int(m.offset.Channel(2)) << "</td></tr>\n</table>\n";
    }
    // A mode that failed in its bit adjustment shows the lines it captured before the
    // failing check: they tell which side and colour let the unit down.
    const bool anyLine = m.blackCaptured || m.whiteCaptured;
    if (anyLine) {
        // Gives three cells in either case, so the white columns stay under their headings when
        // one of the two captures is absent.
        auto cells = [&](bool captured, const LevelSummary& l) {
            if (!captured)
                return std::string("<td>&mdash;</td><td>&mdash;</td><td>&mdash;</td>");
            return "<td>" + std::to_string(l.min) + "</td><td>" + std::to_string(l.max) + "</td><td>" +
                   Format("%.1f", l.mean) + "</td>";
        };
        h << "<table><caption>Reference levels (as captured)</caption><tr><th></th><th>Black min</th>"
             "<th>Black max</th><th>Black mean</th><th>White min</th><th>White max</th><th>White "
             "mean</th></tr>\n";
        // Index 0 is the front and 1 the back in all the per-side arrays of a mode.
        for (int side = 0; side < 2; ++side)
            h << "<tr><th>" << (side == 0 ? "Front" : "Back") << "</th>"
              << cells(m.blackCaptured, m.black[side]) << cells(m.whiteCaptured, m.white[side]) << "</tr>\n";
        h << "</table>\n";
    }
    // A search of the analog front end that gave up: its last capture shows which side
    // (and colour) never reached what the search needed.
    if (!m.failedSearch.empty()) {
        // Any name other than "gain" gets the wording of the offset search. The name itself also
        // goes into the plot titles below.
        const bool gain = m.failedSearch == "gain";
        const std::string needed = std::to_string(m.searchNeeded);
        h << "<table><caption>Last "
          << (gain ? "white capture of the gain search (the brightest pixel is to reach " + needed + ")"
                   : "black capture of the offset search (the darkest pixel is to be " + needed + " or more)")
          << "</caption><tr><th></th><th>Min</th><th>Max</th><th>Mean</th></tr>\n";
        for (int side = 0; side < 2; ++side)
            h << "<tr><th>" << (side == 0 ? "Front" : "Back") << "</th><td>" << m.search[side].min
              << "</td><td>" << m.search[side].max << "</td><td>" << Format("%.1f", m.search[side].mean)
              << "</td></tr>\n";
        h << "</table>\n<div class=\"plots\">\n";
        for (int side = 0; side < 2; ++side)
            h << "<div class=\"side\">"
              << Plot(std::string(side == 0 ? "Front" : "Back") + ": last capture of the " + m.failedSearch +
                          " search",
                      SearchSeries(m, side))
              << "</div>\n";
        h << "</div>\n";
    }
    if (!m.checks.empty()) {
        h << "<table><caption>Level checks (white: after the black is subtracted)</caption><tr><th>Check</th>"
             "<th>Result</th><th>Min</th><th>Max</th></tr>\n";
        for (const CalibrationCheck& c : m.checks)
            h << "<tr><td>" << Escape(c.name) << "</td><td>" << PassFail(c.passed) << "</td><td>" << c.min
              << "</td><td>" << c.max << "</td></tr>\n";
        h << "</table>\n";
    }
    if (anyLine) {
        if (!m.levelsDone)
            h << "<p>No shading coefficients: the mode ended before they were computed.</p>\n";
        h << "<div class=\"plots\">\n";
        for (int side = 0; side < 2; ++side) {
            const std::string name = side == 0 ? "Front" : "Back";
            h << "<div class=\"side\">";
            if (m.blackCaptured)
                h << Plot(name + ": black reference line", SideSeries(m.blackLine[side], m.samplesPerPixel));
            if (m.whiteCaptured)
                h << Plot(name + ": white reference line", SideSeries(m.whiteLine[side], m.samplesPerPixel));
            // The coefficients are fixed-point with 256 as one, so a plotted 384 means a factor of
            // 1.5.
            if (m.levelsDone)
                h << Plot(name + ": shading coefficients (256 = 1.0)",
                          SideSeries(m.shading[side], m.samplesPerPixel));
            h << "</div>\n";
        }
        h << "</div>\n";
    }
    h << "</section>\n";
    return h.str();
}

// The paper-path stages of a sequence: the outcome of every stage, the registration pair
// and the double-feed values.
std::string SequenceSections(const SequenceRecord& s)
{
    std::ostringstream h;
    h << "<h2>Stages</h2>\n<table><tr><th>Stage</th><th>Result</th><th>Message</th></tr>\n";
    for (const StageOutcome& stage : s.stages)
        h << "<tr><td>" << Escape(stage.name) << "</td><td>" << PassFail(stage.passed)
          << "</td><td class=\"error\">" << Escape(stage.message) << "</td></tr>\n";
    h << "</table>\n";
    const RegistrationRecord& g = s.registration;
    if (g.ran) {
        h << "<h2>Registration " << PassFail(g.done) << "</h2>\n<table>"
          << "<tr><th></th><th>off</th><th>on</th></tr>\n"
          << "<tr><td>before</td><td>" << g.offBefore << "</td><td>" << g.onBefore << "</td></tr>\n";
        // A registration that ran without finishing shows just the pair from before, so no
        // unfinished values pass for a result.
        if (g.done)
            h << "<tr><td>after</td><td>" << g.off << "</td><td>" << g.on << "</td></tr>\n";
        // The measuring pair is one number used with both signs: a reference of 12 is printed as
        // "12 / -12".
        h << "</table>\n<p>Measuring pair " << g.reference << " / " << -g.reference << ", column " << g.column
          << ", " << g.pageLines << " lines: " << g.topDark << " dark before the leading edge, "
          << g.bottomDark << " after the trailing edge."
          << (g.restored ? " The pair before was restored." : "") << "</p>\n";
    }
    const DfdRecord& d = s.dfd;
    if (d.ran) {
        // A negative drive level means that the search found none. The row then reads "not found"
        // but still gives the number of passes.
        h << "<h2>Double-feed detection (" << (d.film ? "test film" : "paper") << ") " << PassFail(d.done)
          << "</h2>\n<table>"
          << "<tr><th>Light target</th><td>" << d.lightTarget << " &plusmn; " << d.range << "</td></tr>\n"
          << "<tr><th>Drive level</th><td>"
          << (d.driveLevel < 0 ? std::string("not found") : std::to_string(d.driveLevel)) << " ("
          << d.searchPasses << " passes)</td></tr>\n"
          << "<tr><th>Thickness target</th><td>" << d.initialTarget << " &rarr; " << d.finalTarget
          << "</td></tr>\n"
          << "<tr><th>Readings</th><td>";
        for (size_t i = 0; i < d.readings.size(); ++i)
            h << (i ? ", " : "") << d.readings[i];
        h << "</td></tr>\n";
        // A negative value stands for no new target, and zero is a valid one, hence the comparison
        // with zero.
        if (d.newLightTarget >= 0)
            h << "<tr><th>New light target</th><td>" << d.newLightTarget << "</td></tr>\n";
        if (!d.outcome.empty())
            h << "<tr><th>Message</th><td class=\"error\">" << Escape(d.outcome) << "</td></tr>\n";
        h << "</table>\n";
    }
    // Without the final flag the heading is left out, so that a sequence not meant to clear the
    // counters shows no FAIL for them.
    if (s.flags.final)
        h << "<h2>Counters " << PassFail(s.countersCleared) << "</h2>\n";
    return h.str();
}

// The verdict and the error are passed in because those of a sequence differ from those of its
// sensor record. The error is escaped here, while more is inserted as it stands and must already
// be finished HTML.
std::string CertificateHtml(const CalibrationRecord& r, bool passed, const std::string& error,
                            const std::string& more)
{
    // The date is local time, and %z adds the offset from UTC so that it stays unambiguous.
    // UtcDate in the JSON output gives the same moment in UTC.
    const std::time_t started = std::chrono::system_clock::to_time_t(r.started);
    std::tm local{};
    localtime_r(&started, &local);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S %z", &local);
    const std::string identity = Trim(r.identification);
    const std::string serial = Trim(r.serialNumber);

    std::ostringstream h;
    h << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Calibration "
         "certificate "
      << Escape(identity) << " " << Escape(serial) << "</title>\n<style>\n"
      << "body{font-family:sans-serif;margin:2em;color:#222}table{border-collapse:collapse;margin:0.6em 0}"
         "th,td{border:1px solid #bbb;padding:2px "
         "8px;text-align:right}caption{text-align:left;font-weight:bold}"
         ".pass{color:#176617;font-weight:bold}.fail{color:#b00;font-weight:bold}.error{color:#b00}"
         "section.mode{border-top:2px solid #444;margin-top:1.5em}svg{margin:4px;font-size:11px}"
         ".plottitle{font-weight:bold}@media print{section.mode{page-break-inside:avoid}}\n"
      << "</style>\n</head>\n<body>\n<h1>Calibration certificate</h1>\n<table class=\"identity\">\n"
      << "<tr><th>Scanner</th><td>" << Escape(identity) << "</td></tr>\n"
      << "<tr><th>Serial number</th><td>" << Escape(serial.empty() ? "(none)" : serial) << "</td></tr>\n"
      << "<tr><th>Device</th><td>" << Escape(r.deviceName) << "</td></tr>\n"
      << "<tr><th>Date</th><td>" << date << "</td></tr>\n"
      << "<tr><th>Duration</th><td>" << Format("%.1f", r.seconds) << " s</td></tr>\n"
      << "<tr><th>Result</th><td>" << PassFail(passed) << "</td></tr>\n";
    if (!error.empty())
        h << "<tr><th>Error</th><td class=\"error\">" << Escape(error) << "</td></tr>\n";
    h << "</table>\n";

    // Whether a step ran and whether it succeeded are separate flags: a step that never ran is
    // left out instead of being shown as failed. The write-back and the reconnection below follow
    // the same rule.
    if (r.connectCheckRan) {
        h << "<h2>Image sensor connect check " << PassFail(r.ConnectChecksPassed())
          << "</h2>\n<table><tr><th>Pass</th>"
             "<th>Result</th><th>Darkest</th><th>Brightest</th></tr>\n";
        for (const CalibrationCheck& c : r.connectChecks)
            h << "<tr><td>" << Escape(c.name) << "</td><td>" << PassFail(c.passed) << "</td><td>" << c.min
              << "</td><td>" << c.max << "</td></tr>\n";
        h << "</table>\n";
    }
    for (const ModeResult& m : r.modes)
        h << ModeSection(m);
    if (r.writeBackRan) {
        h << "<h2>Adjustment data in flash " << PassFail(r.writeBackDone) << "</h2>\n<p>" << r.dataFileBytes
          << " bytes at 0x80000, " << (r.writeBackDone ? "written and read back equal." : "not stored.")
          << "</p>\n";
    }
    if (r.reconnectRan)
        h << "<h2>Reset and reconnection " << PassFail(r.reconnectDone) << "</h2>\n";
    // The sequence sections come last, after the sensor sections; for a lone calibration this text
    // is empty.
    h << more << "</body>\n</html>\n";
    return h.str();
}

} // namespace

std::string CalibrationCertificateHtml(const CalibrationRecord& r)
{
    return CertificateHtml(r, r.Passed(), r.error, {});
}

std::string CalibrationCertificateHtml(const SequenceRecord& s, const CalibrationRecord& sensor)
{
    // A copy, because the identity and the duration are replaced below and the caller's record is
    // const.
    CalibrationRecord r = sensor;
    // An empty identification means the sensor part never filled in its identity. The cast limits
    // the assignment to the RunIdentity part, so the modes, checks and flags of the record stay as
    // they are.
    if (r.identification.empty())
        static_cast<RunIdentity&>(r) = s;
    // The page gives the duration of the whole sequence, even where the sensor part has a time of
    // its own.
    r.seconds = s.seconds;
    return CertificateHtml(r, s.Passed(), s.Failure(), SequenceSections(s));
}
