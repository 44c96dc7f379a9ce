// Reading a shot and placing its words on the page: words the page's own
// text covers are dropped, the others become parallelograms in the page's
// user space.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "engine/ocr.h"
#include "ocr/word_plan.h"
#include "platform/error.h"
#include "render/raster.h"

namespace dovel_engine::ocr {
namespace {

using Box = std::array<float, 4>;

// Boxes spanning more grid cells than this are tested against every word.
constexpr std::size_t kMaxCellsPerBox = 64;
// The grid has at most this many cells a side.
constexpr std::size_t kMaxGridSide = 1024;

bool has_nan(const Box& b) { return std::any_of(b.begin(), b.end(), [](float v) { return std::isnan(v); }); }

// The area where two boxes meet: each side at least 0; a NaN anywhere
// gives NaN.
double meet(const Box& a, const Box& b) {
    if (has_nan(b)) return std::numeric_limits<double>::quiet_NaN();
    const double w = std::max(0.0, double(std::min(a[2], b[2])) - double(std::max(a[0], b[0])));
    const double h = std::max(0.0, double(std::min(a[3], b[3])) - double(std::max(a[1], b[1])));
    return w * h;
}

float give_way_min(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float give_way_max(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// The way a line of words runs across the image read: left to right, or
// down or up a page scanned on its side.
enum class Run : std::uint8_t { Level, Down, Up };

double centre_x(const dovel_ocr::Word& w) { return (double(w.x0) + w.x1) / 2; }
double centre_y(const dovel_ocr::Word& w) { return (double(w.y0) + w.y1) / 2; }

// A line of two or more words runs down or up when its words follow one
// another downwards or upwards and are taller than wide; none for a line
// that cannot tell (a single word).
std::optional<Run> own_run(const dovel_ocr::Line& line) {
    if (line.words.size() < 2) return std::nullopt;
    const auto& first = line.words.front();
    const auto& last = line.words.back();
    const double dx = centre_x(last) - centre_x(first), dy = centre_y(last) - centre_y(first);
    if (!(std::abs(dy) > std::abs(dx))) return Run::Level;
    double wide = 0, tall = 0;
    for (const auto& w : line.words) wide += double(w.x1) - w.x0, tall += double(w.y1) - w.y0;
    if (!(tall > wide)) return Run::Level;
    return dy > 0 ? Run::Down : Run::Up;
}

// Each line's run: its own where it tells, else (single words) the run most
// lines of the reading that tell have, when the word is taller than wide.
std::vector<Run> line_runs(const std::vector<dovel_ocr::Line>& lines) {
    std::vector<Run> runs(lines.size(), Run::Level);
    std::array<std::size_t, 3> count{};
    std::vector<bool> told(lines.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (const auto r = own_run(lines[i])) runs[i] = *r, told[i] = true, ++count[static_cast<std::size_t>(*r)];
    const auto most = static_cast<Run>(std::max_element(count.begin(), count.end()) - count.begin());
    if (most == Run::Level) return runs;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (told[i] || lines[i].words.size() != 1) continue;
        const auto& w = lines[i].words.front();
        if (double(w.y1) - w.y0 > double(w.x1) - w.x0) runs[i] = most;
    }
    return runs;
}

OcrPage failed(std::uint64_t page, std::string reason) {
    OcrPage p;
    p.page = page;
    p.skipped = std::move(reason);
    return p;
}

}  // namespace

CoverIndex::CoverIndex(const std::vector<std::array<float, 4>>& boxes) : boxes_(boxes), seen_(boxes.size(), 0) {
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const auto& b : boxes) {
        if (has_nan(b)) continue;
        for (const float v : {b[0], b[2]})
            if (std::isfinite(v)) x0 = std::min(x0, v), x1 = std::max(x1, v);
        for (const float v : {b[1], b[3]})
            if (std::isfinite(v)) y0 = std::min(y0, v), y1 = std::max(y1, v);
    }
    if (!(x1 >= x0) || !(y1 >= y0)) {
        // No finite edge: every usable box is tested against every word.
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (!has_nan(boxes[i])) always_.push_back(i);
        return;
    }
    const auto side = std::clamp<std::size_t>(static_cast<std::size_t>(std::ceil(std::sqrt(double(boxes.size())))), 1,
                                              kMaxGridSide);
    cols_ = rows_ = side;
    x0_ = x0, y0_ = y0;
    cell_w_ = std::max((x1 - x0) / float(side), std::numeric_limits<float>::min());
    cell_h_ = std::max((y1 - y0) / float(side), std::numeric_limits<float>::min());
    std::vector<std::array<std::size_t, 4>> spans(boxes.size());
    std::vector<std::uint32_t> counts(cols_ * rows_ + 1, 0);
    std::vector<bool> gridded(boxes.size(), false);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const auto& b = boxes[i];
        if (has_nan(b)) continue;
        const auto s = cells(b);
        if ((s[2] - s[0] + 1) * (s[3] - s[1] + 1) > kMaxCellsPerBox) {
            always_.push_back(i);
            continue;
        }
        spans[i] = s;
        gridded[i] = true;
        for (std::size_t r = s[1]; r <= s[3]; ++r)
            for (std::size_t c = s[0]; c <= s[2]; ++c) ++counts[r * cols_ + c + 1];
    }
    for (std::size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
    starts_ = counts;
    entries_.resize(counts.back());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (!gridded[i]) continue;
        const auto& s = spans[i];
        for (std::size_t r = s[1]; r <= s[3]; ++r)
            for (std::size_t c = s[0]; c <= s[2]; ++c) entries_[counts[r * cols_ + c]++] = static_cast<std::uint32_t>(i);
    }
}

std::array<std::size_t, 4> CoverIndex::cells(const std::array<float, 4>& b) const {
    auto index = [](float v, float origin, float cell, std::size_t n) -> std::size_t {
        const double i = std::floor((double(v) - origin) / cell);
        if (!(i > 0)) return 0;
        return i >= double(n - 1) ? n - 1 : static_cast<std::size_t>(i);
    };
    return {index(std::min(b[0], b[2]), x0_, cell_w_, cols_), index(std::min(b[1], b[3]), y0_, cell_h_, rows_),
            index(std::max(b[0], b[2]), x0_, cell_w_, cols_), index(std::max(b[1], b[3]), y0_, cell_h_, rows_)};
}

double CoverIndex::covered(const std::array<float, 4>& box) const {
    std::vector<std::uint32_t> found;
    if (cols_ > 0) {
        if (++stamp_ == 0) {
            std::fill(seen_.begin(), seen_.end(), 0);
            stamp_ = 1;
        }
        const auto s = cells(box);
        for (std::size_t r = s[1]; r <= s[3]; ++r)
            for (std::size_t c = s[0]; c <= s[2]; ++c)
                for (std::uint32_t k = starts_[r * cols_ + c]; k < starts_[r * cols_ + c + 1]; ++k) {
                    const std::uint32_t i = entries_[k];
                    if (seen_[i] == stamp_) continue;
                    seen_[i] = stamp_;
                    found.push_back(i);
                }
    }
    for (const std::size_t i : always_) found.push_back(static_cast<std::uint32_t>(i));
    std::sort(found.begin(), found.end());
    double sum = 0;
    for (const std::uint32_t i : found) {
        const double a = meet(box, boxes_[i]);
        if (std::isfinite(a)) sum += a;
    }
    return sum;
}

double covered_brute_force(const std::vector<std::array<float, 4>>& boxes, const std::array<float, 4>& box) {
    double sum = 0;
    for (const auto& b : boxes) {
        const double a = meet(box, b);
        if (std::isfinite(a)) sum += a;
    }
    return sum;
}

std::array<float, 2> OcrShot::to_view(float x, float y) const { return to_view(to_source, x, y); }

std::array<float, 2> OcrShot::to_view(const dovel_ocr::preprocess::Affine& m, float x, float y) const {
    const double sx = m[0] * x + m[2] * y + m[4], sy = m[1] * x + m[3] * y + m[5];
    return {(static_cast<float>(sx) + offset[0]) / scale, (static_cast<float>(sy) + offset[1]) / scale};
}

namespace {

using dovel_ocr::preprocess::step::Turn;

Turn turn_of(int rotate) {
    return rotate == 90 ? Turn::Clockwise : rotate == 180 ? Turn::Half : rotate == 270 ? Turn::Anticlockwise : Turn::None;
}

int degrees_of(Turn turn) {
    return turn == Turn::Clockwise ? 90 : turn == Turn::Half ? 180 : turn == Turn::Anticlockwise ? 270 : 0;
}

// The sum of a reading's word confidences (a word without one counts 0):
// the reading of the right way up finds more words, and surer ones.
double weight(const dovel_ocr::merge::Reading& reading) {
    double sum = 0;
    for (const auto& line : reading.lines)
        for (const auto& w : line.words) sum += w.confidence.value_or(0);
    return sum;
}

}  // namespace

OcrPage OcrShot::read_tiles(const Recognizers& recognizers) const {
    const Tiles& t = *tiles;
    dovel_render::raster::PageRenderer renderer(t.document, t.bytes, t.config);
    const auto xs = tile_starts(t.width), ys = tile_starts(t.height);
    const std::size_t count = xs.size() * ys.size();
    // What became of each tile, kept in tile order: its drawing's warnings,
    // and its words placed (none for a blank tile), or why it failed.
    struct Outcome {
        bool reached = false;
        bool blank = false;
        std::optional<std::string> failure;
        std::vector<std::string> warnings;
        OcrPage placed;
        std::uint32_t lines = 0;
    };
    std::vector<Outcome> outcomes(count);
    // A tile drawn and prepared, waiting to be recognised.
    struct Drawn {
        std::size_t index = 0;
        OcrShot shot;
    };
    // Reads a drawn tile, keeping the words of its share of the page.
    auto recognise = [&](Drawn& d) {
        Outcome& o = outcomes[d.index];
        const std::size_t row = d.index / xs.size(), col = d.index % xs.size();
        const std::uint32_t x = xs[col], y = ys[row];
        auto reading = dovel_ocr::merge::recognize_with_strategy(*recognizers.primary, recognizers.secondary.get(),
                                                                 strategy, *d.shot.image, languages);
        d.shot.image.reset();
        if (!reading) {
            o.failure = reading.error().message();
            return;
        }
        // This tile's share of the page: half of each overlap with a
        // neighbour is the neighbour's.
        const double half = kTileOverlap / 2.0;
        const double sx0 = col == 0 ? -INFINITY : x + half, sy0 = row == 0 ? -INFINITY : y + half;
        const double sx1 = col + 1 == xs.size() ? INFINITY : xs[col + 1] + half;
        const double sy1 = row + 1 == ys.size() ? INFINITY : ys[row + 1] + half;
        const auto& m = d.shot.to_source;
        for (auto& line : reading->lines)
            std::erase_if(line.words, [&](const dovel_ocr::Word& w) {
                const double cx = (double(w.x0) + w.x1) / 2, cy = (double(w.y0) + w.y1) / 2;
                const double px = m[0] * cx + m[2] * cy + m[4] + x, py = m[1] * cx + m[3] * cy + m[5] + y;
                return !(px >= sx0 && px < sx1 && py >= sy0 && py < sy1);
            });
        std::erase_if(reading->lines, [](const dovel_ocr::Line& l) { return l.words.empty(); });
        o.lines = static_cast<std::uint32_t>(reading->lines.size());
        o.placed = d.shot.place(std::move(*reading));
        if (o.placed.skipped) o.failure = std::move(*o.placed.skipped);
    };
    // Draws and prepares tile `i`; nothing when it is blank or failed
    // (said in its outcome).
    auto draw = [&](std::size_t i) -> std::optional<Drawn> {
        Outcome& o = outcomes[i];
        o.reached = true;
        const std::uint32_t x = xs[i % xs.size()], y = ys[i / xs.size()];
        const dovel_render::raster::RenderRequest::Fit window{x, y, std::min(kTileSide, t.width - x),
                                                              std::min(kTileSide, t.height - y)};
        dovel_render::raster::RenderRequest request;
        request.page = page;
        request.scale = t.scale;
        request.fit = window;
        auto part = renderer.render(request);
        if (part.error) {
            o.failure = std::move(*part.error);
            return std::nullopt;
        }
        const auto bytes = part.pixels.bytes();
        if (part.width != window.width || part.height != window.height ||
            bytes.size() != std::size_t{window.width} * window.height * 4) {
            o.failure = fmt::format("the renderer drew a {}x{} window where {}x{} was asked for", part.width,
                                    part.height, window.width, window.height);
            return std::nullopt;
        }
        for (const auto w : part.warnings) o.warnings.emplace_back(dovel_render::raster::warning_sentence(w));
        if (blank_pixels(bytes)) {
            o.blank = true;
            return std::nullopt;
        }
        Drawn d;
        d.index = i;
        OcrShot& tile = d.shot;
        tile.info = info;
        tile.text_boxes = text_boxes;
        tile.page = page;
        tile.scale = scale;
        tile.offset = {static_cast<float>(x), static_cast<float>(y)};
        tile.editable = editable;
        tile.replaces_layer = replaces_layer;
        // A grey tile that nothing prepares is held grey straight from the
        // drawing, as preparing and greying a copy of it would give it.
        if (!t.deskew && !t.denoise && !t.binarize)
            if (auto grey = dovel_ocr::OcrImage::grey_of(window.width, window.height, bytes)) {
                part = {};
                if (!*grey) {
                    o.failure = grey->error().message();
                    return std::nullopt;
                }
                grey->value().set_resolution(double(t.scale) * 72);
                tile.image = std::move(grey->value());
                return d;
            }
        auto image = dovel_ocr::OcrImage::make(window.width, window.height,
                                               std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        part = {};
        if (!image) {
            o.failure = image.error().message();
            return std::nullopt;
        }
        auto prepared = dovel_ocr::preprocess::preprocess(std::move(*image), t.scale * 72, false, t.deskew, t.denoise,
                                                          t.binarize);
        if (!prepared) {
            o.failure = prepared.error().message();
            return std::nullopt;
        }
        tile.to_source = prepared->to_source;
        if (const double k = std::hypot(prepared->to_source[0], prepared->to_source[1]); k > 0 && std::isfinite(k))
            prepared->image.set_resolution(double(t.scale) * 72 / k);
        // Held until it is read: a grey tile as one byte a pixel.
        tile.image = dovel_ocr::OcrImage::greyed(std::move(prepared->image));
        return d;
    };
    const std::size_t readers = tile_readers(count, t.processors);
    if (readers <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            auto d = draw(i);
            if (d) recognise(*d);
            if (outcomes[i].failure) break;
        }
    } else {
        // This thread draws the tiles in order (one renderer, so a picture
        // read a row at a time is read on from where the last tile left
        // it) and the readers recognise them; at most `readers` tiles wait
        // or are being read. After a failure no further tile is drawn.
        struct Queue {
            std::mutex mutex;
            std::condition_variable changed;
            std::deque<Drawn> drawn;
            std::size_t in_hand = 0;  // tiles queued or being read
            bool ended = false;
            bool failed = false;
        } queue;
        auto reader = [&] {
            for (;;) {
                Drawn d;
                {
                    std::unique_lock lock(queue.mutex);
                    queue.changed.wait(lock, [&] { return !queue.drawn.empty() || queue.ended; });
                    if (queue.drawn.empty()) return;
                    d = std::move(queue.drawn.front());
                    queue.drawn.pop_front();
                }
                // A tile's failure, whatever it is, fails the page on this
                // thread's caller, not the process.
                try {
                    recognise(d);
                } catch (const std::bad_alloc&) {
                    outcomes[d.index].failure = dovel_platform::kOutOfMemoryMessage;
                } catch (const std::exception& e) {
                    outcomes[d.index].failure = fmt::format("text recognition failed: {}", e.what());
                }
                const bool failed = outcomes[d.index].failure.has_value();
                {
                    std::lock_guard lock(queue.mutex);
                    --queue.in_hand;
                    queue.failed = queue.failed || failed;
                }
                queue.changed.notify_all();
            }
        };
        {
            std::vector<std::jthread> threads;
            threads.reserve(readers);
            // The readers are told the end however this thread leaves (a
            // drawing that throws too), before they are joined.
            struct Ends {
                Queue& queue;
                ~Ends() {
                    {
                        std::lock_guard lock(queue.mutex);
                        queue.ended = true;
                    }
                    queue.changed.notify_all();
                }
            } ends{queue};
            for (std::size_t i = 0; i < readers; ++i) threads.emplace_back(reader);
            for (std::size_t i = 0; i < count; ++i) {
                {
                    std::unique_lock lock(queue.mutex);
                    queue.changed.wait(lock, [&] { return queue.in_hand < readers || queue.failed; });
                    if (queue.failed) break;
                }
                auto d = draw(i);
                if (outcomes[i].failure) break;
                if (!d) continue;
                {
                    std::lock_guard lock(queue.mutex);
                    queue.drawn.push_back(std::move(*d));
                    ++queue.in_hand;
                }
                queue.changed.notify_all();
            }
        }  // ends, then joins the readers
    }
    // The tiles' words in tile order, the first failure in that order
    // failing the page (every tile before it was read).
    OcrPage out;
    out.page = page;
    out.replaces_layer = replaces_layer;
    out.notes = notes;
    auto note = [&](std::string text) {
        if (std::find(out.notes.begin(), out.notes.end(), text) == out.notes.end()) out.notes.push_back(std::move(text));
    };
    bool drew = false;
    std::uint32_t lines_before = 0;
    for (Outcome& o : outcomes) {
        if (!o.reached) break;
        for (auto& w : o.warnings) note(std::move(w));
        if (o.failure) return failed(page, std::move(*o.failure));
        if (o.blank) continue;
        drew = true;
        for (auto& w : o.placed.words) {
            if (w.line) *w.line += lines_before;
            out.words.push_back(std::move(w));
        }
        lines_before += o.lines;
        out.already_on_page += o.placed.already_on_page;
        for (auto& n : o.placed.notes) note(std::move(n));
    }
    if (!drew) note(std::string(kBlankPicture));
    if (damaged_picture && out.words.empty()) note(std::string(kDamagedPicture));
    return out;
}

OcrPage OcrShot::read(const Recognizers& recognizers) const {
    if (tiles) return recognizers.primary ? read_tiles(recognizers) : failed(page, dovel_ocr::models_missing_message());
    if (!image) return failed(page, std::string(kImageHandedOver));
    if (!recognizers.primary) return failed(page, dovel_ocr::models_missing_message());
    auto read_turned = [&](Turn turn, dovel_ocr::preprocess::Affine& map)
        -> std::expected<dovel_ocr::merge::Reading, dovel_ocr::OcrError> {
        map = to_source;
        if (turn == Turn::None)
            return dovel_ocr::merge::recognize_with_strategy(*recognizers.primary, recognizers.secondary.get(),
                                                             strategy, *image, languages);
        const auto upright = dovel_ocr::preprocess::step::turn(*image, turn, map);
        return dovel_ocr::merge::recognize_with_strategy(*recognizers.primary, recognizers.secondary.get(), strategy,
                                                         upright, languages);
    };
    auto finish = [&](std::expected<dovel_ocr::merge::Reading, dovel_ocr::OcrError> reading,
                      const dovel_ocr::preprocess::Affine& map, Turn turn) {
        if (!reading) return place_through(std::unexpected(reading.error().message()), map);
        OcrPage out = place_through(std::move(*reading), map);
        out.turned = degrees_of(turn);
        return out;
    };
    dovel_ocr::preprocess::Affine map = to_source;
    if (!auto_rotate) return finish(read_turned(Turn::None, map), map, Turn::None);
    // The engine's orientation when it is sure; otherwise the page is read
    // as it shows and turned (as the engine or the line profile suggests,
    // else upside down), and the surer reading is kept.
    const auto found = recognizers.primary->orientation(*image);
    if (found && found->confidence >= kOrientationConfidence) {
        const Turn turn = turn_of(found->rotate);
        return finish(read_turned(turn, map), map, turn);
    }
    Turn other = found ? turn_of(found->rotate) : dovel_ocr::preprocess::step::orientation(*image);
    if (other == Turn::None) other = Turn::Half;
    auto as_is = read_turned(Turn::None, map);
    if (!as_is) return finish(std::move(as_is), map, Turn::None);
    dovel_ocr::preprocess::Affine other_map = to_source;
    auto turned = read_turned(other, other_map);
    if (turned && weight(*turned) > kTurnedGain * weight(*as_is) + kTurnedMargin)
        return finish(std::move(turned), other_map, other);
    return finish(std::move(as_is), map, Turn::None);
}

OcrPage OcrShot::place(std::expected<dovel_ocr::merge::Reading, std::string> reading) const {
    return place_through(std::move(reading), to_source);
}

OcrPage OcrShot::place_through(std::expected<dovel_ocr::merge::Reading, std::string> reading,
                               const dovel_ocr::preprocess::Affine& to_source) const {
    if (!reading) return failed(page, std::move(reading.error()));
    OcrPage out;
    out.page = page;
    const CoverIndex index(text_boxes);
    // The map's turn beyond whole quarters (a deskewed image's), and its
    // linear part with that turn taken out.
    const auto& m = to_source;
    const double angle = std::atan2(m[1], m[0]);
    const double slant = angle - std::round(angle / (M_PI / 2)) * (M_PI / 2);
    const bool level = std::abs(slant) > 1e-9 && std::isfinite(slant);
    const double cs = std::cos(-slant), sn = std::sin(-slant);
    const std::array<double, 4> level_map = {cs * m[0] - sn * m[1], sn * m[0] + cs * m[1], cs * m[2] - sn * m[3],
                                             sn * m[2] + cs * m[3]};
    const std::vector<Run> runs = line_runs(reading->lines);
    for (std::size_t li = 0; li < reading->lines.size(); ++li)
        for (auto& w : reading->lines[li].words) {
            const Run run = runs[li];
            const float width = w.x1 - w.x0, height = w.y1 - w.y0;
            if (!(std::isfinite(width) && width > 0 && std::isfinite(height) && height > 0)) continue;
            const std::array<std::array<float, 2>, 4> corners = {
                {to_view(to_source, w.x0, w.y0), to_view(to_source, w.x1, w.y0), to_view(to_source, w.x1, w.y1),
                 to_view(to_source, w.x0, w.y1)}};
            float bx0 = std::numeric_limits<float>::quiet_NaN(), by0 = bx0, bx1 = bx0, by1 = bx0;
            for (const auto& c : corners) {
                bx0 = give_way_min(bx0, c[0]), bx1 = give_way_max(bx1, c[0]);
                by0 = give_way_min(by0, c[1]), by1 = give_way_max(by1, c[1]);
            }
            const double area = double(std::max(0.0f, bx1 - bx0)) * double(std::max(0.0f, by1 - by0));
            if (area != 0 && std::isfinite(area) && !text_boxes.empty()) {
                const double share = std::min(index.covered({bx0, by0, bx1, by1}) / area, 1.0);
                if (share >= kCoveredShare) {
                    ++out.already_on_page;
                    continue;
                }
            }
            auto user_of = [&](std::array<float, 2> v) {
                const auto p = info.view_to_user(v[0], v[1]);
                return std::array<double, 2>{p[0], p[1]};
            };
            auto user = [&](float x, float y) { return user_of(to_view(to_source, x, y)); };
            // The baseline's start and end and the top of its start, as the
            // line runs: a sideways word is written along its line, so
            // that readers read its letters in order.
            std::array<double, 2> origin = user(w.x0, w.y1), right = user(w.x1, w.y1), top = user(w.x0, w.y0);
            if (run == Run::Down) {
                origin = user(w.x0, w.y0), right = user(w.x0, w.y1), top = user(w.x1, w.y0);
            } else if (run == Run::Up) {
                origin = user(w.x1, w.y1), right = user(w.x1, w.y0), top = user(w.x0, w.y1);
            } else if (level) {
                // A straightened image's word lies at a slant on the picture:
                // it is written level (turned by quarters only, as the map
                // turns the page), of its own size, around its centre there,
                // so that text readers keep its letters on one line.
                const auto& m = to_source;
                const double cx = (double(w.x0) + w.x1) / 2, cy = (double(w.y0) + w.y1) / 2;
                const double sx = m[0] * cx + m[2] * cy + m[4], sy = m[1] * cx + m[3] * cy + m[5];
                auto corner = [&](double dx, double dy) {
                    const double x = sx + level_map[0] * dx + level_map[2] * dy, y = sy + level_map[1] * dx + level_map[3] * dy;
                    return user_of({(static_cast<float>(x) + offset[0]) / scale, (static_cast<float>(y) + offset[1]) / scale});
                };
                const double hw = double(width) / 2, hh = double(height) / 2;
                origin = corner(-hw, hh);
                right = corner(hw, hh);
                top = corner(-hw, -hh);
            }
            dovel_ocr::PlacedWord placed;
            placed.text = std::move(w.text);
            placed.source = std::move(w.source);
            placed.confidence = w.confidence;
            placed.line = static_cast<std::uint32_t>(li);
            placed.origin = origin;
            placed.u = {right[0] - origin[0], right[1] - origin[1]};
            placed.v = {top[0] - origin[0], top[1] - origin[1]};
            out.words.push_back(std::move(placed));
        }
    out.replaces_layer = replaces_layer;
    out.notes = notes;
    out.notes.insert(out.notes.end(), std::make_move_iterator(reading->notes.begin()),
                     std::make_move_iterator(reading->notes.end()));
    if (damaged_picture && out.words.empty()) out.notes.emplace_back(kDamagedPicture);
    if (editable && !out.words.empty()) {
        // Characters no font of the editable document will show.
        auto plan = dovel_fonts::plan::TextPlan::default_();
        dovel_ocr::WordPlanner planner(dovel_fonts::plan::document_faces());
        std::size_t unshown = 0;
        for (const auto& w : out.words) unshown += planner.add(plan, w.text);
        if (unshown > 0)
            out.notes.push_back(
                fmt::format("{} characters had no font that could show them and appear as ? in the output", unshown));
    }
    return out;
}

}  // namespace dovel_engine::ocr
