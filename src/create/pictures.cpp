/*
 * Stores image files as PDF image XObjects, builds documents with a page for each image, and gets
 * stored images back out as files. Decoded images meet in add_image, which chooses the smaller
 * encoding, attaches profile and soft mask, and returns the new object's number; both
 * image_xobject and ImagePages::add go through it. ImagePages is used in the order start, add,
 * finish, and holds the document, the profile cache and the first file's name between calls. In
 * the other direction, picture_file extracts a stored image and is_picture compares it with a
 * given file.
 */
#include "create/pictures.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "cos/image_budget.h"
#include "cos/writer.h"
#include "create/extract.h"
#include "create/embed.h"
#include "create/jpx.h"
#include "filters/ccitt.h"
#include "filters/encode.h"
#include "filters/flate.h"
#include "organize/import/form.h"

namespace dovel_create {

namespace image_writer {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
using Bytes = std::vector<std::uint8_t>;

// Gives 0 for a missing or different colour space, which turns off the bilevel, profile and
// predictor steps that depend on the count.
int components_of(const Dict& d) {
    const auto space = d.name("ColorSpace");
    if (!space) return 0;
    if (*space == "DeviceGray") return 1;
    if (*space == "DeviceRGB") return 3;
    if (*space == "DeviceCMYK") return 4;
    return 0;
}

// The image packed one bit a pixel (1 white) when every sample is black or
// white, or none.
std::optional<Bytes> bilevel(const Embedded& e, int components) {
    const auto bits = e.dict.get("BitsPerComponent") ? e.dict.get("BitsPerComponent")->as_int() : std::nullopt;
    if (!bits) return std::nullopt;
    // Rows are padded to whole bytes: a width of 10 takes 2 bytes.
    const std::size_t row = (std::size_t{e.width} + 7) / 8;
    const std::size_t packed = row * e.height;
    // Samples already at one bit are taken as they are, less any bytes after the last row.
    if (components == 1 && *bits == 1) {
        if (e.data.size() < packed) return std::nullopt;
        return Bytes(e.data.begin(), e.data.begin() + static_cast<std::ptrdiff_t>(packed));
    }
    if (*bits != 8 || e.width == 0 || (components != 1 && components != 3)) return std::nullopt;
    const std::size_t pixels = std::size_t{e.width} * e.height;
    const auto n = static_cast<std::size_t>(components);
    if (e.data.size() < pixels * n) return std::nullopt;
    // The samples are all checked before the output is allocated, so an ordinary picture is turned
    // down at its first grey or coloured pixel. For RGB the three components must also be equal.
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = &e.data[i * n];
        if (p[0] != 0 && p[0] != 255) return std::nullopt;
        for (std::size_t k = 1; k < n; ++k)
            if (p[k] != p[0]) return std::nullopt;
    }
    // The buffer starts out black, so just the white pixels need a bit: pixel 10 sets 0x80 >> 2 =
    // 0x20 in byte 1 of its row.
    Bytes out(packed, 0);
    for (std::uint32_t y = 0; y < e.height; ++y)
        for (std::uint32_t x = 0; x < e.width; ++x)
            if (e.data[(std::size_t{y} * e.width + x) * n] == 255)
                out[y * row + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    return out;
}

// The dictionary counts too, because extra entries such as DecodeParms can outweigh a small saving
// in the data.
std::size_t cost(const Dict& d, std::size_t data) {
    dovel_cos::writer::Buffer b;
    dovel_cos::writer::serialize(Object(d), b);
    return b.size() + data;
}

// Whether the profile fits an image of `components` colour components.
bool usable_profile(const Bytes& p, int components) {
    // The length test comes first so that both comparisons stay within the 128-byte ICC header:
    // the signature at byte 36 and the colour space at byte 16.
    if (p.size() < 128 || std::memcmp(p.data() + 36, "acsp", 4) != 0) return false;
    const char* want = components == 1 ? "GRAY" : components == 3 ? "RGB " : "CMYK";
    return std::memcmp(p.data() + 16, want, 4) == 0;
}

// Grey and RGB samples of 8 or 16 bits Flate-compressed behind PNG
// predictors (a filter chosen row by row), when that takes less room than
// compressing them as they are; none otherwise.
std::optional<Stream> predicted_flate(const Dict& d, const Embedded& e) {
    const int components = components_of(d);
    const auto bits = d.get("BitsPerComponent") ? d.get("BitsPerComponent")->as_int() : std::nullopt;
    if ((components != 1 && components != 3) || !bits || (*bits != 8 && *bits != 16) || e.width == 0) return std::nullopt;
    // These values must match the DecodeParms written below, or a reader would undo the row
    // filters with the wrong pixel size or row length.
    dovel_filters::Params params;
    params.predictor = 15;
    params.colors = components;
    params.bits_per_component = static_cast<int>(*bits);
    params.columns = static_cast<std::int64_t>(e.width);
    auto packed = dovel_filters::encode(dovel_filters::Filter::Flate, params, e.data);
    if (!packed) return std::nullopt;
    Dict flate = d;
    flate.set("Filter", Object::name("FlateDecode"));
    Dict parms;
    parms.set("Predictor", Object::integer(15));
    parms.set("Colors", Object::integer(components));
    parms.set("BitsPerComponent", Object::integer(*bits));
    parms.set("Columns", Object::integer(e.width));
    flate.set("DecodeParms", Object(std::move(parms)));
    // The image is compressed a second time without a predictor to have something to compare with;
    // a tie goes to the plain form.
    Stream plain = Stream::flate(d, e.data);
    if (cost(flate, packed->size()) >= cost(plain.dict, plain.data.size())) return std::nullopt;
    return Stream::from_raw(std::move(flate), std::move(*packed));
}

}  // namespace image_writer
using namespace image_writer;

// Takes the image by value because its buffers are moved out or freed on the way. The order
// matters: bilevel packing first, then the profile, then the mask, and the image stream last, once
// its dictionary is complete.
std::uint32_t add_image(dovel_cos::document::Document& doc, Embedded e, IccCache& icc) {
    Dict d = std::move(e.dict);
    d.set("Type", Object::name("XObject"));
    d.set("Subtype", Object::name("Image"));
    d.set("Width", Object::integer(e.width));
    d.set("Height", Object::integer(e.height));
    // The dictionary was moved out above, and bilevel() still reads BitsPerComponent from
    // `e.dict`. Later changes are made to `d`.
    e.dict = d;
    // Read now, since ColorSpace may become an ICCBased array further down.
    const int components = components_of(d);
    bool encoded = e.encoded;
    // Data that come encoded are left alone. RGB with a profile is not packed either, as packing
    // would turn it into DeviceGray, which an RGB profile doesn't fit.
    if (!encoded && !(components == 3 && e.icc)) {
        if (auto packed = bilevel(e, components)) {
            if (components == 3) d.set("ColorSpace", Object::name("DeviceGray"));
            d.set("BitsPerComponent", Object::integer(1));
            Dict flate = d;
            flate.set("Filter", Object::name("FlateDecode"));
            Bytes flate_data = dovel_filters::flate::encode(*packed);
            auto g4 = dovel_filters::ccitt::encode_g4(*packed, e.width, e.height);
            // When G4 encoding fails this copy stays without a filter, and the test on `g4` below
            // keeps it from being used.
            Dict fax = d;
            if (g4) {
                fax.set("Filter", Object::name("CCITTFaxDecode"));
                Dict parms;
                // A negative K means Group 4. BlackIs1 is left at its default of false, which
                // agrees with 1 being white in the packed rows.
                parms.set("K", Object::integer(-1));
                parms.set("Columns", Object::integer(e.width));
                parms.set("Rows", Object::integer(e.height));
                fax.set("DecodeParms", Object(std::move(parms)));
            }
            // On equal cost Flate is kept.
            if (g4 && cost(fax, g4->size()) < cost(flate, flate_data.size())) {
                d = std::move(fax);
                e.data = std::move(*g4);
            } else {
                d = std::move(flate);
                e.data = std::move(flate_data);
            }
            // The data are now compressed, so they must be stored raw at the end and not
            // compressed again.
            encoded = true;
        }
    }
    // A profile that is damaged or made for another number of components is dropped, and the
    // device colour space stays.
    if (e.icc && components >= 1 && usable_profile(*e.icc, components)) {
        std::optional<ObjRef> stream;
        // Profiles are compared by their full bytes, so images with the same profile share one
        // stream. The references are object numbers in `doc`, so a cache must not be used with
        // another document.
        for (const auto& [bytes, ref] : icc)
            if (bytes == *e.icc) stream = ref;
        if (!stream) {
            Dict icc_dict;
            icc_dict.set("N", Object::integer(components));
            // ColorSpace still holds the device name here; it is replaced by the array after this.
            icc_dict.set("Alternate", Object::name(d.name("ColorSpace").value_or("DeviceRGB")));
            stream = ObjRef{doc.add(Object(Stream::flate(std::move(icc_dict), *e.icc))), 0};
            // The profile moves into the cache after the stream has been made from it.
            icc.emplace_back(std::move(*e.icc), *stream);
        }
        Array space;
        space.push_back(Object::name("ICCBased"));
        space.push_back(Object(*stream));
        d.set("ColorSpace", Object(std::move(space)));
    }
    if (e.soft_mask) {
        const ObjRef mask{doc.add(Object(Stream::flate(std::move(e.soft_mask->first), e.soft_mask->second))), 0};
        // Frees the mask's samples before the main image is compressed, which lowers the peak
        // memory use.
        Bytes().swap(e.soft_mask->second);
        d.set("SMask", Object(mask));
    }
    // Encoded data go in as they are; other samples are stored with predictors when that is
    // smaller, and with plain Flate otherwise.
    if (encoded) return doc.add(Object(Stream::from_raw(std::move(d), std::move(e.data))));
    if (auto predicted = predicted_flate(d, e)) return doc.add(Object(std::move(*predicted)));
    return doc.add(Object(Stream::flate(std::move(d), e.data)));
}

bool is_jpeg(std::span<const std::uint8_t> b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

std::expected<EmbeddedPicture, CreateError> image_xobject(dovel_cos::document::Document& doc, std::string_view name,
                                                          std::span<const std::uint8_t> bytes) {
    auto images = embed(name, bytes, 1);
    if (!images) return std::unexpected(std::move(images.error()));
    if (images->empty()) return std::unexpected(CreateError::file(std::string(name), "the file has no image"));
    Embedded& e = images->front();
    // The size in points is worked out before `e` is moved away: 300 pixels at 150 dpi are 300 *
    // 72 / 150 = 144 points.
    const double width = e.width * 72.0 / e.dpi_x, height = e.height * 72.0 / e.dpi_y;
    // The cache lives for this call, so two calls with the same profile store it twice.
    IccCache icc;
    const ObjRef ref{add_image(doc, std::move(e), icc), 0};
    return EmbeddedPicture{ref, width, height};
}

std::expected<ImagePages, CreateError> ImagePages::start() {
    auto doc = dovel_cos::document::Document::new_empty();
    auto pages = Pages::of(doc);
    if (!pages) return std::unexpected(std::move(pages.error()));
    return ImagePages(std::move(doc), std::move(*pages));
}

// A given `dpi` replaces the file's own resolution on both axes. The range test comes before
// anything is changed.
std::expected<void, CreateError> ImagePages::add(const ImageFile& f, std::optional<double> dpi) {
    if (dpi && !(std::isfinite(*dpi) && *dpi >= kMinImageDpi && *dpi <= kMaxImageDpi))
        return std::unexpected(CreateError::message_only("image DPI must be finite and between 1 and 1200"));
    // Later names are ignored: finish() makes the title from this one and takes its absence to
    // mean that nothing was added.
    if (!first_) first_ = f.name;
    // The callback runs for every image embed_each hands over, so a file with several images gives
    // several pages.
    return embed_each(f.name, f.bytes, std::nullopt, [&](Embedded&& e) {
        const double rx = dpi.value_or(e.dpi_x), ry = dpi.value_or(e.dpi_y);
        const double w = e.width * 72.0 / rx, h = e.height * 72.0 / ry;
        // One factor for both sides keeps the proportions: a longer side of twice the limit gives
        // 0.5. Smaller pages are not enlarged, and a factor that is not a number counts as 1.
        double s = kMaxPageSide / std::max(w, std::isnan(h) ? w : h);
        if (std::isnan(s) || s > 1) s = 1;
        const double pw = s * w, ph = s * h;
        const ObjRef image{add_image(doc_, std::move(e), icc_), 0};
        Dict xobjects;
        xobjects.set("Im0", Object(image));
        Dict resources;
        resources.set("XObject", Object(std::move(xobjects)));
        // An image is drawn in a unit square, so the matrix stretches it over the whole page. 600
        // by 300 pixels at 150 dpi fill 288 by 144 points.
        const std::string content = fmt::format("q {:.3f} 0 0 {:.3f} 0 0 cm /Im0 Do Q\n", pw, ph);
        pages_.add(doc_, pw, ph, std::move(resources), Bytes(content.begin(), content.end()));
    });
}

// Callable on an rvalue, because the pages and the document are moved out and the object is used
// up.
std::expected<dovel_cos::document::Document, CreateError> ImagePages::finish() && {
    if (!first_) return std::unexpected(CreateError::message_only("no images"));
    if (auto finished = std::move(pages_).finish(doc_); !finished) return std::unexpected(std::move(finished.error()));
    const std::string_view first = *first_;
    // Cuts the last extension: "a.b.png" gives "a.b". Without a dot rfind returns npos, and the
    // minimum keeps the whole name.
    set_title(doc_, first.substr(0, std::min(first.rfind('.'), first.size())));
    return std::move(doc_);
}

std::expected<dovel_cos::document::Document, CreateError> from_images_with_resolution(
    const std::vector<ImageFile>& files, std::optional<double> dpi) {
    // Tested here as well so that a bad resolution is reported before an empty list and before a
    // document is made.
    if (dpi && !(std::isfinite(*dpi) && *dpi >= kMinImageDpi && *dpi <= kMaxImageDpi))
        return std::unexpected(CreateError::message_only("image DPI must be finite and between 1 and 1200"));
    if (files.empty()) return std::unexpected(CreateError::message_only("no images"));
    auto pages = ImagePages::start();
    if (!pages) return std::unexpected(std::move(pages.error()));
    // The first file that fails ends the whole run, and the pages made so far are discarded.
    for (const auto& f : files)
        if (auto added = pages->add(f, dpi); !added) return std::unexpected(std::move(added.error()));
    return std::move(*pages).finish();
}

std::expected<dovel_cos::document::Document, CreateError> from_images(const std::vector<ImageFile>& files) {
    return from_images_with_resolution(files, std::nullopt);
}

namespace image_writer {

bool has_pdf_header(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kHeader = "%PDF-";
    // The marker may follow other bytes but must lie wholly within the window. Adding to `i`
    // rather than subtracting from `n` keeps inputs under five bytes from wrapping.
    const std::size_t n = std::min(bytes.size(), kPdfHeaderWindow);
    for (std::size_t i = 0; i + kHeader.size() <= n; ++i)
        if (std::equal(kHeader.begin(), kHeader.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) return true;
    return false;
}

bool dct_filtered(const Dict& d) {
    const Object* f = d.get("Filter");
    if (!f) return false;
    if (auto n = f->as_name()) return *n == "DCTDecode";
    // Filters are listed in decoding order, so with DCTDecode last, undoing the ones before it
    // leaves JPEG data: [FlateDecode DCTDecode] counts, the reverse does not.
    if (const Array* a = f->as_array()) return !a->empty() && a->back().as_name() == "DCTDecode";
    return false;
}

}  // namespace image_writer
using namespace image_writer;

// Takes either a PDF page or an image file, told apart by content and not by name. `page` has no
// effect for an image.
std::expected<EmbeddedPicture, CreateError> mark_source(dovel_cos::document::Document& doc, std::string_view name,
                                                        std::span<const std::uint8_t> bytes, std::uint32_t page) {
    if (!has_pdf_header(bytes)) return image_xobject(doc, name, bytes);
    // `bytes` is a mere view, so the source document gets a shared copy of its own.
    auto source = dovel_cos::document::Document::open(std::make_shared<const Bytes>(bytes.begin(), bytes.end()));
    if (!source) return std::unexpected(CreateError::file(std::string(name), source.error().message()));
    auto form = dovel_organize::import::page_as_form(doc, *source, page);
    if (!form) return std::unexpected(CreateError::file(std::string(name), form.error().message()));
    return EmbeddedPicture{form->form, form->width, form->height};
}

namespace picture_files {

// An image's /Width or /Height as a picture file's size: an integer or an
// integral real from 0 to 4,294,967,295.
std::optional<std::uint32_t> stored_side(const Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    const auto x = v ? v->as_int() : std::nullopt;  // integers and whole reals
    // The range is tested before the cast, which would otherwise turn 4294967296 into 0.
    if (!x || *x < 0 || *x > 4294967295LL) return std::nullopt;
    return static_cast<std::uint32_t>(*x);
}

std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }

// The size a PNG or JPEG file's header gives, or none (another format, or
// a header that can't be read).
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 24 bytes cover the signature (8), the chunk length and type (4 each) and the two sides (4
    // each).
    if (b.size() >= 24 && std::memcmp(b.data(), kPng, 8) == 0) {
        if (std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
        const auto be32 = [](const std::uint8_t* p) {
            return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
        };
        return std::pair{be32(b.data() + 16), be32(b.data() + 20)};
    }
    if (!is_jpeg(b)) return std::nullopt;
    // Walks the JPEG segments from just after the two-byte start marker until a frame header turns
    // up. The loop condition keeps the marker and its length field readable.
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) return std::nullopt;
        const std::uint8_t code = b[i + 1];
        // Extra 0xFF bytes may pad the space before a marker, so move on by one and look again.
        if (code == 0xFF) {
            ++i;
            continue;
        }
        // These markers stand alone, with no length field to skip.
        if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            i += 2;
            continue;
        }
        // The image ended or its scan began before a frame header, so there is no size to give.
        if (code == 0xD9 || code == 0xDA) return std::nullopt;
        const std::size_t len = be16(b.data() + i + 2);
        // C4, C8 and CC lie in the frame header range but have other uses.
        const bool sof = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (sof) {
            if (len < 7 || i + 9 > b.size()) return std::nullopt;
            // JPEG stores the height before the width, so the offsets are swapped to return width
            // first. The last byte read is at i + 8, hence the test for i + 9.
            return std::pair{be16(b.data() + i + 7), be16(b.data() + i + 5)};
        }
        if (len < 2) return std::nullopt;
        // The length includes its own two bytes but not the marker: a length of 16 moves 18 bytes
        // on.
        i += 2 + len;
    }
    return std::nullopt;
}

}  // namespace picture_files

std::expected<extract::ImageFile, std::string> picture_file(const dovel_cos::document::Document& doc,
                                                            std::uint32_t number, std::uint16_t generation) {
    auto o = doc.get(number, generation);
    const Stream* s = o ? o->as_stream() : nullptr;
    // A JPEG 2000 stream is a picture file in itself when this is its single filter, so its bytes
    // are copied undecoded.
    if (s && s->dict.name("Subtype") == "Image" && s->dict.name("Filter") == "JPXDecode") {
        const auto raw = s->data.view();
        return extract::ImageFile{"jp2", Bytes(raw.begin(), raw.end())};
    }
    // The budget is made anew, so one call doesn't use up what another may need.
    dovel_cos::budget::ImageBudget budget(doc);
    return extract::image_file_within(doc, number, generation, budget);
}

// True when extracting the stored image would give exactly `bytes`. A missing object, or one that
// isn't an image, gives false.
bool is_picture(const dovel_cos::document::Document& doc, ObjRef object, std::span<const std::uint8_t> bytes) {
    auto o = doc.get(object.num, object.generation);
    const Stream* s = o ? o->as_stream() : nullptr;
    if (!s || s->dict.name("Subtype") != "Image") return false;
    // Compared in place, which saves the copy picture_file would make.
    if (s->dict.name("Filter") == "JPXDecode") {
        const auto raw = s->data.view();
        return raw.size() == bytes.size() && std::equal(raw.begin(), raw.end(), bytes.begin());
    }
    // The sizes are compared first because they are cheap to read; extraction is left for files
    // that could still match. Bytes without a readable PNG or JPEG header end here.
    const auto w = picture_files::stored_side(s->dict, "Width"), h = picture_files::stored_side(s->dict, "Height");
    const auto size = picture_files::header_size(bytes);
    if (!size || !w || !h || size->first != *w || size->second != *h) return false;
    auto file = picture_file(doc, object.num, object.generation);
    // A failed extraction counts as no match, and the lengths must agree before the bytes are
    // compared.
    return file && file->bytes.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), file->bytes.begin());
}

}  // namespace dovel_create
