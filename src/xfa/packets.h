// Finding a document's XFA (the /XFA entry of the catalog's /AcroForm: one
// stream, or an array of packet names and streams) and decoding it to one
// text within fixed limits; the packet text codec that reads a packet in the
// encoding it was written in and writes changed text back in exactly that
// encoding.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "xfa/error.h"

namespace dovel_xfa::xml {
class Document;
}

namespace dovel_xfa::packets {

// The decoded data of one packet stream (the cap handed to the budget).
inline constexpr std::uint64_t kStreamLimit = 67108864;
// The decoded data of all packet streams together.
inline constexpr std::uint64_t kDecodedLimit = 67108864;
// The length of the joined text, line feeds included.
inline constexpr std::uint64_t kTextLimit = 100663296;
// The decode budget each call of `read_packets` starts with.
inline constexpr std::uint64_t kDecodeBudget = 268435456;

// Where one packet of an /XFA array lies in the joined text: its name (empty
// for an unnamed stream) and its bytes, the line feed after it left out.
// Consecutive streams under the same name are one packet.
struct Part {
    std::string name;
    std::size_t begin = 0, end = 0;
    friend bool operator==(const Part&, const Part&) = default;
};

// A packet text, held once: copies share the one string, which never
// changes (a new text is assigned whole). The joined text of a form runs to
// megabytes, and an opening hands the same packets to its layout, its
// scripts and its data readers.
//
// The joined text of packets stored without filters is first held as its
// pieces where they lie (a file's bytes, say) and joined into one string
// only when something reads it whole: a repair that rebuilds the text from
// its packets reads them where they lie (`part`), and a form whose packets
// are rebuilt never joins them at all.
class Text {
  public:
    // Bytes of a piece and the buffer that holds them (none for bytes that
    // live as long as the program).
    struct Piece {
        std::string_view text;
        dovel_cos::bytes::Buffer buffer;
    };

  private:
    struct Unjoined {
        std::vector<Piece> pieces;
        // Where each piece begins in the text.
        std::vector<std::size_t> starts;
        std::size_t size = 0;
        std::once_flag once;
        std::shared_ptr<const std::string> whole;
        std::atomic<bool> done{false};
    };

  public:
    Text();
    Text(std::string text);
    Text(const char* text) : Text(std::string(text)) {}
    // A text rebuilt from packets already read: held the same way, but no
    // packet text of its own (`texts_made` does not count it).
    static Text rebuilt(std::string text);
    // The text of these pieces in order, joined when first read whole.
    static Text unjoined(std::vector<Piece> pieces);
    const std::string& str() const { return unjoined_ ? joined_text() : *text_; }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    std::size_t size() const { return unjoined_ ? unjoined_->size : text_->size(); }
    bool empty() const { return size() == 0; }
    const char* data() const { return str().data(); }
    char operator[](std::size_t at) const { return str()[at]; }
    std::size_t find(std::string_view what, std::size_t from = 0) const { return str().find(what, from); }
    // The bytes from `begin` to `end` (at most the size), read where they
    // lie when the text is not joined and they lie in one piece.
    std::string_view part(std::size_t begin, std::size_t end) const;
    // Whether `test` holds for every piece of the text (the whole text when
    // it was made as one), without joining it.
    template <class Test>
    bool all_pieces(Test test) const {
        if (!unjoined_) return test(std::string_view(*text_));
        for (const Piece& p : unjoined_->pieces)
            if (!test(p.text)) return false;
        return true;
    }
    // Whether the text is held as one string.
    bool joined() const;
    // The shared string itself (the same for every copy of this text).
    const std::shared_ptr<const std::string>& shared() const { return unjoined_ ? joined_shared() : text_; }
    friend bool operator==(const Text& a, const Text& b) {
        return (a.text_ == b.text_ && a.unjoined_ == b.unjoined_) || (a.size() == b.size() && a.str() == b.str());
    }
    friend bool operator==(const Text& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const Text& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const Text& a, const char* b) { return a.str() == b; }

  private:
    const std::string& joined_text() const;
    const std::shared_ptr<const std::string>& joined_shared() const;

    std::shared_ptr<const std::string> text_;
    std::shared_ptr<Unjoined> unjoined_;
};

// The XFA of one document: all packets as one text, and two facts.
struct Packets {
    Text text;
    bool needs_rendering = false;
    // The form has AcroForm fields: its /Fields lists one, or a page holds
    // a widget annotation (a static form whose /Fields list is empty or
    // missing still draws its fields on its own pages).
    bool has_fields = false;
    // The packets of an /XFA array, in order (none for a single stream).
    std::vector<Part> parts;
    friend bool operator==(const Packets&, const Packets&) = default;
};

// How one packet's bytes encode its text.
struct PacketEncoding {
    enum class Kind : std::uint8_t { Utf8, Utf16Le, Utf16Be };
    Kind kind = Kind::Utf8;
    bool bom = false;
    friend bool operator==(const PacketEncoding&, const PacketEncoding&) = default;
};

// The most page tree nodes and annotations `has_acroform_fields` looks at
// for a widget before it answers that there is none.
inline constexpr std::uint64_t kFieldScanObjects = 1000000;

// Whether the document has AcroForm fields: the form dictionary's /Fields
// lists one, or a page of the page tree holds a /Widget annotation.
bool has_acroform_fields(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& acroform);

// The XFA of a document; none when it has none (no catalog, no /AcroForm
// dictionary, no /XFA key). Never changes the document.
std::expected<std::optional<Packets>, XfaError> read_packets(const dovel_cos::document::Document& doc);

// Strict decoding by the leading bytes; none when the bytes are not valid
// text in the encoding found.
std::optional<std::pair<std::string, PacketEncoding>> decode(std::span<const std::uint8_t> bytes);
// The exact inverse of `decode` for valid text.
std::vector<std::uint8_t> encode(std::string_view text, PacketEncoding encoding);
// The forgiving decoder: invalid sequences and lone surrogates become
// U+FFFD, a final odd UTF-16 byte is ignored. Never fails.
std::string to_text(std::span<const std::uint8_t> bytes);
// The packet text as one XML text the readers take, when the joined text
// does not read: each packet read as the XML it is (a byte order mark and
// an XML declaration at its start left out), inside the xdp element of the
// first and last packets or one of its own, and a packet that still does
// not read left out with a note naming it. A single stream loses its
// datasets element when only that keeps it from reading. None when nothing
// would change, or when the rebuilt text does not read either; with
// `confirm` false the rebuilt text is not read again to tell (for a caller
// that reads it at once with limits no looser than the reader's defaults,
// which fails where that reading would).
//
// With `defer` (and `confirm` false), the largest packet, when it is at
// least `kDeferBytes` long, is not read on its own: it is taken to read, and
// `assumed` gives its place in the rebuilt text. The caller, who reads the
// rebuilt text at once, hands what it read to `confirm_assumed`, which
// checks the packet there (a packet that is exactly one element of the
// text's document element, white space aside, reads on its own as well).
struct Readable {
    // Held once, so that the XML read of it can point into it.
    Text text;
    std::vector<std::string> notes;
    bool data_dropped = false;
    std::optional<std::pair<std::size_t, std::size_t>> assumed;
};
inline constexpr std::size_t kDeferBytes = 65536;
std::optional<Readable> readable(const Packets& packets, bool confirm = true, bool defer = false);
// Whether the packet `rebuilt` took to read does read on its own, told from
// `xml`, the rebuilt text's document (none when it did not read), or else
// by reading the packet alone. False means the packet is left out now: the
// caller asks `readable` again (without `defer`) for the text to read.
bool confirm_assumed(const Packets& packets, const Readable& rebuilt, const xml::Document* xml);
// While a scope lives, the last packets on this thread whose joined text
// did not read are kept with what was found of them: which packets the
// rebuilt text keeps, whether it reads, and why the template's parse of the
// joined text failed. An opening lays a form out, runs its scripts and
// reads its data, each from the same packets, and each reading of a text
// parses all of it: so the repair is found once. Scopes nest: an inner one
// shares the outer one's. Nothing is kept once the outermost scope ends.
class RepairScope {
  public:
    RepairScope();
    ~RepairScope();
    RepairScope(const RepairScope&) = delete;
    RepairScope& operator=(const RepairScope&) = delete;

  private:
    bool owner_ = false;
};
// The failure kept for these packets, or none; and keeping one (nothing
// outside a scope).
std::optional<XfaError> known_failure(const Packets& packets);
void keep_failure(const Packets& packets, const XfaError& failure);
// While a scope lives: that the packets' joined text does not read as XML
// nested at most `kMaxNesting` deep with at most `max_nodes` nodes (so it
// does not with fewer either), and whether that is known for a limit.
void keep_unreadable_text(const Packets& packets, std::uint64_t max_nodes);
// While a scope lives: that the joined text does not read as XML for a
// fault of its text or its node count, under the reader's default limits.
void keep_xml_fault(const Packets& packets);
bool text_known_unreadable(const Packets& packets, std::uint64_t max_nodes);
// While a scope lives: that the rebuilt text of these packets is known to
// leave their data out (`readable` would say `data_dropped`), so that a data
// reader has nothing to read without rebuilding the text.
bool data_known_dropped(const Packets& packets);
// While a scope lives: the text rebuilt without a packet that does not read
// on its own for a reference no XML reader resolves (in a text or a start
// tag), and where that packet would begin in it. Where the rebuilt text
// reads with no markup spanning that place, the packet's bytes stand in the
// joined text as they do alone, outside any markup, so the joined text does
// not read either: `keep_packet_fault` then keeps what `readable` and the
// reading of the joined text would have kept (the plan, that the text does
// not read as XML), without the joined text's failure, which is found by
// reading it when asked for. None when the text holds no such reference,
// its packets do not join as written, or no packet is left out so.
struct PacketFault {
    Readable rebuilt;
    std::size_t at = 0;
};
std::optional<PacketFault> packet_fault(const Packets& packets);
void keep_packet_fault(const Packets& packets);
// The texts `readable` has rebuilt on this thread (a work count for tests).
std::uint64_t texts_rebuilt();
// The byte range of the first element with this local name (from its "<" to
// one past the ">" of the end tag that closes it, found as text), or none.
std::optional<std::pair<std::size_t, std::size_t>> element_range(std::string_view text, std::string_view local);

// One entry of the /XFA value as `read_packets` reads it (the value itself
// when it is one stream): a string entry's text, the entry's reference, and
// the stream it resolves to as decoding sees it. Equal lists of entries give
// the same packet text and parts.
struct SourceEntry {
    std::optional<std::string> name;
    std::optional<dovel_cos::object::ObjRef> ref;
    std::optional<dovel_cos::object::Stream> stream;
    friend bool operator==(const SourceEntry&, const SourceEntry&) = default;
};
// While a repair scope lives, the packets last read on this thread are kept
// with the entries they were read from: an opening reads the same packets
// from the file, from its laid-out copy and after its scripts changed the
// copy, and decodes them once while their streams stay the same.
// The text and parts into `out` when known (the text shared, not copied).
bool known_read(const std::vector<SourceEntry>& source, Packets& out);
void keep_read(std::vector<SourceEntry> source, const Packets& packets);
// The packet streams of a mapped file whose pages `known_read` let go after
// comparing them (a work count for tests).
std::uint64_t mapped_streams_released();
// The packet streams `read_packets` has decoded on this thread (a work
// count for tests).
std::uint64_t streams_decoded();
// The packet texts made on this thread (a work count for tests): copies of
// a text share it and make none, and a rebuilt text is none.
std::uint64_t texts_made();
// The texts held as pieces that were joined into one string on this thread
// (a work count for tests).
std::uint64_t texts_joined();
// The packets of /XFA arrays that `read_packets` converted to a text of
// their own before joining them, on this thread (a work count for tests):
// valid UTF-8 is joined from its decoded bytes as it stands.
std::uint64_t pieces_converted();
// The packet streams without filters that `read_packets` read where they are
// stored, on this thread (a work count for tests): their bytes go straight
// into the joined text, not through a decoded copy of their own.
std::uint64_t streams_in_place();

// The text limit of `read_packets`.
std::expected<void, XfaError> check_text(std::uint64_t length);

}  // namespace dovel_xfa::packets
