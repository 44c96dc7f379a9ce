// Removal of unused XObject entries: only dictionaries one page owns, only
// names no stream spells, and nothing at all when any stream is doubtful.
#include <gtest/gtest.h>

#include "filters/encode.h"
#include "optimize/test_fixture.h"
#include "optimize/unused.h"

namespace dovel_optimize::unused {
namespace {

using namespace fixture;

// Pages are expected at consecutive object numbers from 3, so two pages give objects 3 and 4.
std::vector<ObjRef> refs(std::uint32_t pages) {
    std::vector<ObjRef> out;
    for (std::uint32_t k = 0; k < pages; ++k) out.push_back({3 + k, 0});
    return out;
}

// Page 3 draws /Im1 and lists /Im1 and /Im2 (images 10 and 11) in direct
// resources; content 4.
Doc drawn(std::string_view content = "q 10 0 0 10 0 0 cm /Im1 Do Q") {
    Doc d = pages_doc({"/Contents 4 0 R /Resources << /XObject << /Im1 10 0 R /Im2 11 0 R >> >>"});
    d.put_stream(4, "<< >>", content);
    d.put_stream(10, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", "a");
    d.put_stream(11, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", "b");
    return d;
}

// Runs the pass with a progress callback that never cancels. An error fails the test here and
// yields 0, so a case that expects 0 cannot hide it.
std::uint64_t run(Doc& d, std::uint32_t pages = 1) {
    Progress p = [](const Stage&) { return true; };
    auto r = remove_unused(d.doc, refs(pages), p);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : 0;
}

const Dict* xobjects_of_page(const Document& doc, std::uint32_t page) {
    const Dict& pd = dict_at(doc, page);
    const Object* res = pd.get("Resources");
    if (!res) return nullptr;
    auto r = doc.resolve(*res);
    // The returned pointer points into a resolved object, so the objects are kept until the thread
    // ends. Nothing is cleared between calls, and pointers from earlier calls stay valid too.
    static thread_local std::vector<dovel_cos::document::SharedObject> keep;
    keep.push_back(r);
    const Dict* rd = r->as_dict();
    const Object* xo = rd ? rd->get("XObject") : nullptr;
    if (!xo) return nullptr;
    keep.push_back(doc.resolve(*xo));
    return keep.back()->as_dict();
}

TEST(RemoveUnused, TheUndrawnEntryGoes) {
    Doc d = drawn();
    // Both images are candidates, so two names are searched for; the content spells only Im1,
    // which leaves one to remove.
    EXPECT_EQ(run(d), 1u);
    const Dict* xo = xobjects_of_page(d.doc, 3);
    ASSERT_TRUE(xo);
    EXPECT_TRUE(xo->contains("Im1"));
    EXPECT_FALSE(xo->contains("Im2"));
}

// The walk over every object is made only where a page lists a form or an
// image, in its own resources or in resources it refers to.
TEST(RemoveUnused, NoWalkWherePagesListNoFormOrImage) {
    struct Case {
        const char* what;
        const char* page;
        std::uint64_t walks;
    };
    // The second and third cases have resources but no candidate: one has no XObject dictionary,
    // and in the other the entry resolves to a font dictionary, which is no stream. The last one
    // shows that the look before the walk follows a reference to the resources.
    const Case cases[] = {
        {"no resources", "/Contents 4 0 R", 0},
        {"fonts alone", "/Contents 4 0 R /Resources << /Font << /F1 12 0 R >> >>", 0},
        {"an XObject that is no stream", "/Contents 4 0 R /Resources << /XObject << /X 12 0 R >> >>", 0},
        {"an image", "/Contents 4 0 R /Resources << /XObject << /Im2 11 0 R >> >>", 1},
        {"an image in referred resources", "/Contents 4 0 R /Resources 13 0 R", 1},
    };
    for (const Case& c : cases) {
        Doc d = pages_doc({c.page});
        // The content names Im2 in all cases, so nothing is ever removed and the number of walks
        // is the only thing that differs.
        d.put_stream(4, "<< >>", "q /Im2 Do Q");
        d.put_stream(11, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", "b");
        d.put(12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        d.put(13, "<< /XObject << /Im2 11 0 R >> >>");
        // The counter covers the whole process and other tests raise it too, so only the
        // difference is compared.
        const std::uint64_t before = reference_walks();
        EXPECT_EQ(run(d), 0u) << c.what;
        EXPECT_EQ(reference_walks() - before, c.walks) << c.what;
    }
}

// Each case starts from the drawn document and overwrites some of its objects. With object 4 left
// alone, Im1 is used and Im2 is not, so an expected 1 means that Im2 went and 0 that something
// protected it or that it was no candidate.
TEST(RemoveUnused, WherePagesKeepTheirResources) {
    struct Case {
        const char* what;
        void (*make)(Doc&);
        std::uint64_t removed;
    };
    const Case cases[] = {
        {"indirect resources",
         [](Doc& d) {
             // Object 20 is referred to once, so it is owned by the page and is the object edited.
             d.put(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources 20 0 R >>");
             d.put(20, "<< /XObject << /Im1 10 0 R /Im2 11 0 R >> >>");
         },
         1},
        {"indirect XObject dictionary",
         [](Doc& d) {
             // The resources are direct but the XObject dictionary is not, so object 21 is edited
             // and the page stays as it is.
             d.put(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject 21 0 R >> >>");
             d.put(21, "<< /Im1 10 0 R /Im2 11 0 R >>");
         },
         1},
        {"inherited resources",
         [](Doc& d) {
             // The page has no /Resources key of its own, so it gives no candidate, although the
             // inherited dictionary lists an image that nothing draws.
             d.put(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
             d.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /XObject << /Im1 10 0 R /Im2 11 0 R >> >> >>");
         },
         0},
        {"page without /Type",
         [](Doc& d) { d.put(3, "<< /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /Im2 11 0 R >> >> >>"); },
         0},
        {"a form entry", [](Doc& d) { d.put_stream(11, "<< /Subtype /Form /BBox [0 0 1 1] >>", ""); }, 1},
        {"not an image or form", [](Doc& d) { d.put_stream(11, "<< /Subtype /PS >>", ""); }, 0},
        {"entry naming no stream", [](Doc& d) { d.put(11, "<< /Subtype /Image >>"); }, 0},
        {"no page lists anything",
         [](Doc& d) { d.put(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << >> >>"); }, 0},
        {"every name drawn", [](Doc& d) { d.put_stream(4, "<< >>", "/Im1 Do /Im2 Do"); }, 0},
        {"name in a form's content",
         [](Doc& d) {
             // Three names are candidates here. The page content spells Im1 and Fm, and the form's
             // own stream spells Im2, so all three count as used without any tracing of which form
             // is drawn where.
             d.put(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /Im1 10 0 R /Im2 11 0 R /Fm 12 0 R >> >> >>");
             d.put_stream(12, "<< /Subtype /Form /BBox [0 0 1 1] >>", "/Im2 Do");
             d.put_stream(4, "<< >>", "/Im1 Do /Fm Do");
         },
         0},
        {"name only in an annotation's appearance",
         [](Doc& d) {
             // The appearance stream is reached from the page through /Annots, /AP and /N. It has
             // no resources of its own, yet its mention of Im2 is enough to keep the page's entry.
             d.put(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Annots [30 0 R] /Resources << /XObject << /Im1 10 0 R /Im2 11 0 R >> >> >>");
             d.put(30, "<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] /AP << /N 31 0 R >> >>");
             d.put_stream(31, "<< /Subtype /Form /BBox [0 0 1 1] >>", "/Im2 Do");
         },
         0},
        {"escaped name", [](Doc& d) { d.put_stream(4, "<< >>", "/Im#31 Do"); }, 1},
        {"escaped space in a key",
         [](Doc& d) {
             // The parsed key is Im, a space and 1, four characters long. The content must decode
             // #20 to the byte 32 without ending the name there; otherwise this entry would go as
             // well and the count would be 2.
             d.put(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /Im#201 10 0 R /Im2 11 0 R >> >> >>");
             d.put_stream(4, "<< >>", "/Im#201 Do");
         },
         1},
        {"a longer name is not a shorter one", [](Doc& d) { d.put_stream(4, "<< >>", "/Im1 Do /Im20 Do /Im"); }, 1},
        {"names touching", [](Doc& d) { d.put_stream(4, "<< >>", "[/Im1/Im2]"); }, 0},
        {"a name in a string still counts", [](Doc& d) { d.put_stream(4, "<< >>", "/Im1 Do (/Im2)"); }, 0},
    };
    // A fresh document for each case, since the pass edits it in place.
    for (const Case& c : cases) {
        Doc d = drawn();
        c.make(d);
        EXPECT_EQ(run(d), c.removed) << c.what;
    }
}

TEST(RemoveUnused, SharedDictionariesStay) {
    struct Case {
        const char* what;
        const char* page_resources;
    };
    const Case cases[] = {{"shared resources", "/Resources 20 0 R"},
                          {"shared XObject dictionary", "/Resources << /XObject 21 0 R >>"}};
    // Both pages refer to the same object, which gives it a count of two, so neither page owns it.
    // The object of the other case is stored as well but nothing refers to it.
    for (const Case& c : cases) {
        const std::string entries = std::string("/Contents 90 0 R ") + c.page_resources;
        Doc d = pages_doc({entries, entries});
        // The empty content spells no name, so sharing alone is what keeps Im1.
        d.put_stream(90, "<< >>", "");
        d.put(20, "<< /XObject << /Im1 10 0 R >> >>");
        d.put(21, "<< /Im1 10 0 R >>");
        d.put_stream(10, "<< /Subtype /Image /Width 1 /Height 1 >>", "a");
        EXPECT_EQ(run(d, 2), 0u) << c.what;
    }
}

// The image is referred to three times, but only the count of the dictionaries matters for
// ownership, and each page has its own direct one. A single name is searched for and three entries
// are removed.
TEST(RemoveUnused, CountsEachListing) {
    const std::string entries = "/Contents 90 0 R /Resources << /XObject << /Im9 10 0 R >> >>";
    Doc d = pages_doc({entries, entries, entries});
    d.put_stream(90, "<< >>", "0 0 m");
    d.put_stream(10, "<< /Subtype /Image /Width 1 /Height 1 >>", "a");
    EXPECT_EQ(run(d, 3), 3u);
    for (std::uint32_t p = 3; p < 6; ++p) {
        const Dict* xo = xobjects_of_page(d.doc, p);
        ASSERT_TRUE(xo);
        // Only the entries go; the emptied dictionary itself stays in the resources.
        EXPECT_TRUE(xo->empty()) << p;
    }
}

std::string flate(std::string_view s) {
    auto v = dovel_filters::encode(dovel_filters::Filter::Flate, {},
                                   {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    return std::string(v->begin(), v->end());
}

// A decoding the image inventory kept is read in place of the stream's only
// while the stream holds the bytes and filters it was made from.
TEST(RemoveUnused, KeptDecodingsStandOnlyForTheirStreams) {
    struct Case {
        const char* what;
        const char* dict;
        void (*after)(Doc&);  // an edit between the walk and the scan
        std::uint64_t removed;
    };
    // The kept bytes spell both names and the stream's own bytes only Im1. An expected 0 therefore
    // means that the kept decoding was read, and 1 that the stream was decoded afresh.
    const Case cases[] = {
        {"the stream as kept", "<< /Filter /FlateDecode >>", nullptr, 0},
        {"stored again", "<< /Filter /FlateDecode >>",
         [](Doc& d) { d.put_stream(4, "<< /Filter /FlateDecode >>", flate("/Im1 Do")); }, 1},
        {"its filter written otherwise", "<< /Filter /FlateDecode >>",
         [](Doc& d) {
             // The decoded bytes stay the same and only the form of /Filter changes, from a name
             // to an array with one element. That is enough for the kept decoding to be refused.
             Stream s = *at(d.doc, 4).as_stream();
             s.dict.set("Filter", parse("[/FlateDecode]"));
             d.doc.set(4, 0, Object(std::move(s)));
         },
         1},
        {"a stream with parameters", "<< /Filter /FlateDecode /DecodeParms << /Predictor 1 >> >>", nullptr, 1},
    };
    for (const Case& c : cases) {
        Doc d = drawn();
        d.put_stream(4, c.dict, flate("/Im1 Do"));
        // Kept as if it spelled both names: whichever bytes the scan reads
        // decide the count.
        DecodedContents kept;
        const std::string spelled = "/Im1 Do /Im2 Do";
        kept.keep(4, *at(d.doc, 4).as_stream(), bytes(spelled));
        // The edit comes after the decoding was kept and before the pass begins, so the walk
        // already loads the edited stream.
        if (c.after) c.after(d);
        Progress p = [](const Stage&) { return true; };
        auto r = remove_unused(d.doc, refs(1), p, &kept);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(*r, c.removed) << c.what;
    }
}

TEST(RemoveUnused, DoubtfulStreamsGiveUpUntouched) {
    struct Case {
        const char* what;
        void (*make)(Doc&);
        std::uint64_t removed;
    };
    // Stream 50 is hung on the catalog where it has to be seen, because the scan reads only
    // objects the walk reached; the last case leaves it unreferenced, and its Crypt filter then
    // does no harm. Cases that expect 1 show which filters and parameters are still accepted, such
    // as a null in an array that has one element per filter.
    const Case cases[] = {
        {"crypt filter", [](Doc& d) { d.put_stream(50, "<< /Filter /Crypt >>", "x"); d.put(1, "<< /Type /Catalog /Pages 2 0 R /X 50 0 R >>"); }, 0},
        {"external data", [](Doc& d) { d.put_stream(50, "<< /F (data.bin) >>", ""); d.put(1, "<< /Type /Catalog /Pages 2 0 R /X 50 0 R >>"); }, 0},
        {"/DP", [](Doc& d) { d.put_stream(50, "<< /DP << >> >>", ""); d.put(1, "<< /Type /Catalog /Pages 2 0 R /X 50 0 R >>"); }, 0},
        {"referenced /Filter", [](Doc& d) { d.put_stream(4, "<< /Filter 51 0 R >>", "/Im1 Do"); d.put(51, "/FlateDecode"); }, 0},
        {"referenced parameters", [](Doc& d) { d.put_stream(4, "<< /DecodeParms 51 0 R >>", "/Im1 Do"); d.put(51, "<< >>"); }, 0},
        {"filter a number", [](Doc& d) { d.put_stream(4, "<< /Filter 5 >>", "/Im1 Do"); }, 0},
        {"unknown filter", [](Doc& d) { d.put_stream(4, "<< /Filter /Foo >>", "/Im1 Do"); }, 0},
        {"damaged content", [](Doc& d) { d.put_stream(4, "<< /Filter /FlateDecode >>", "not zlib at all"); }, 0},
        {"a name in the parameters", [](Doc& d) { d.put_stream(4, "<< /DecodeParms << /Columns /X >> >>", "/Im1 Do"); }, 0},
        {"parameters without filter as an array", [](Doc& d) { d.put_stream(4, "<< /DecodeParms [null] >>", "/Im1 Do"); }, 0},
        {"flate content", [](Doc& d) { d.put_stream(4, "<< /Filter /FlateDecode /DecodeParms << /Columns 1 >> >>", flate("/Im1 Do")); }, 1},
        {"flate array", [](Doc& d) { d.put_stream(4, "<< /Filter [/FlateDecode] /DecodeParms [null] >>", flate("/Im1 Do")); }, 1},
        {"jpeg listed only", [](Doc& d) { d.put_stream(10, "<< /Subtype /Image /Filter /DCTDecode /Width 1 /Height 1 >>", "\xff\xd8"); }, 1},
        {"jpeg also referenced elsewhere",
         [](Doc& d) {
             d.put_stream(10, "<< /Subtype /Image /Filter /DCTDecode /Width 1 /Height 1 >>", "\xff\xd8");
             // /Pic is not one of the keys that count as a listing, so this second reference makes
             // image 10 strong. Its data can then no longer be passed over, and the pass gives up.
             d.put(1, "<< /Type /Catalog /Pages 2 0 R /Private << /Pic 10 0 R >> >>");
         },
         0},
        {"jpeg used as a mask", [](Doc& d) {
             // /SMask counts as a listing, so object 52 does not become strong and its JPEG data
             // is passed over, while image 10 has no filter and is scanned as plain bytes.
             d.put_stream(10, "<< /Subtype /Image /Width 1 /Height 1 /SMask 52 0 R >>", "a");
             d.put_stream(52, "<< /Subtype /Image /Filter /DCTDecode /Width 1 /Height 1 >>", "\xff\xd8");
         }, 1},
        {"jpeg that is not an image", [](Doc& d) { d.put_stream(50, "<< /Filter /DCTDecode >>", "\xff\xd8"); d.put(1, "<< /Type /Catalog /Pages 2 0 R /X 50 0 R >>"); }, 0},
        {"unreachable crypt stream", [](Doc& d) { d.put_stream(50, "<< /Filter /Crypt >>", "x"); }, 1},
    };
    for (const Case& c : cases) {
        Doc d = drawn();
        c.make(d);
        // Taken after the case has made its own changes, so that only those of the pass would
        // show.
        const auto before = d.doc.modified_objects();
        const Object page_before = at(d.doc, 3);
        EXPECT_EQ(run(d), c.removed) << c.what;
        // Giving up must leave both the page and the set of modified objects as they were, not
        // merely return 0.
        if (c.removed == 0) {
            EXPECT_EQ(at(d.doc, 3), page_before) << c.what;
            EXPECT_EQ(d.doc.modified_objects(), before) << c.what;
        }
    }
}

TEST(RemoveUnused, EncryptedXrefAndClearMetadata) {
    struct Case {
        const char* what;
        const char* encrypt;    // the /Encrypt dictionary, or nullptr
        const char* stream;     // a reachable stream's dictionary
        std::uint64_t removed;
    };
    // The first two cases differ only in /EncryptMetadata: a missing key does not count as false,
    // so the metadata stream is scanned like others. Without /Encrypt the stream type plays no
    // part.
    const Case cases[] = {
        {"clear metadata", "<< /Filter /Standard /V 4 /EncryptMetadata false >>", "<< /Type /Metadata /Subtype /XML >>", 0},
        {"encrypted metadata", "<< /Filter /Standard /V 4 >>", "<< /Type /Metadata /Subtype /XML >>", 1},
        {"xref stream", "<< /Filter /Standard /V 4 >>", "<< /Type /XRef >>", 0},
        {"plain document", nullptr, "<< /Type /Metadata /Subtype /XML >>", 1},
    };
    for (const Case& c : cases) {
        Doc d = drawn();
        d.put(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 50 0 R >>");
        // The slash before the closing bracket starts an empty name, which matches no candidate,
        // so this text keeps nothing when it is scanned.
        d.put_stream(50, c.stream, "<x:xmpmeta/>");
        if (c.encrypt) {
            d.put(60, c.encrypt);
            // The dictionary is given by reference, so the scan has to resolve it before it can
            // read /EncryptMetadata.
            d.doc.trailer.set("Encrypt", parse("60 0 R"));
        }
        EXPECT_EQ(run(d), c.removed) << c.what;
    }
}

TEST(RemoveUnused, CancelledAtTheProgressMarkUntouched) {
    Doc d = drawn();
    // Object 4 is the first stream in number order. Its 67108864 + 10 bytes pass the first mark at
    // once, and as spaces they spell no name, so the scan has no reason to stop earlier.
    d.put_stream(4, "<< >>", std::vector<std::uint8_t>(kReportEvery + 10, ' '));
    const auto before = d.doc.modified_objects();
    int calls = 0;
    Progress p = [&](const Stage& s) {
        EXPECT_EQ(s, Stage::cleanup());
        ++calls;
        return false;
    };
    auto r = remove_unused(d.doc, refs(1), p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), OptimizeError::Cancelled);
    // The first refusal ends the scan; the two images after it are not read and no further report
    // is made.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(d.doc.modified_objects(), before);
}

TEST(RemoveUnused, CyclicReferencesEndTheWalk) {
    Doc d = drawn();
    // Object 40 is referred to four times and object 41 twice, each also by itself. Both are
    // expanded once, so the walk ends, and as neither takes part in the page's resources Im2 is
    // still removed.
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /Loop 40 0 R >>");
    d.put(40, "<< /Next 41 0 R /Self 40 0 R >>");
    d.put(41, "[40 0 R 41 0 R << /Back 40 0 R >>]");
    EXPECT_EQ(run(d), 1u);
}

}  // namespace
}  // namespace dovel_optimize::unused

namespace dovel_optimize::unused {
namespace {

TEST(RemoveUnused, ResourcesSharedByAHundredThousandPages) {
    constexpr std::uint32_t kPages = 100000;
    // The shared objects are numbered from 2000000 to stay clear of the pages, which run from 3 to
    // 100002.
    Doc d = pages_doc(std::vector<std::string>(kPages, "/Contents 2000000 0 R /Resources 2000001 0 R"));
    d.put_stream(2000000, "<< >>", "0 0 m");
    d.put(2000001, "<< /XObject << /Im9 2000002 0 R >> >>");
    d.put_stream(2000002, "<< /Subtype /Image /Width 1 /Height 1 >>", "a");
    const auto before = d.doc.modified_objects();
    // The look without a walk finds one candidate, because all pages lead to the same place. The
    // walk then counts 100000 references to the resources, so no page owns them and Im9 stays,
    // although no content spells it.
    EXPECT_EQ(run(d, kPages), 0u);
    EXPECT_EQ(d.doc.modified_objects(), before);
}

}  // namespace
}  // namespace dovel_optimize::unused
