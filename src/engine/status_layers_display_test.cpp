// Signature status layers in the display bytes: an open signed document
// whose widget appearance is layered shows its verdict in the display copy
// only; saving writes none of it; copies of other bytes show it too; a new
// trust store redraws it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "engine/display.h"
#include "engine/editing.h"
#include "engine/open.h"
#include "engine/session.h"
#include "sign/status_layers.h"
#include "sign/status_layers_signed.h"
#include "testing/corpus.h"
#include "testing/scratch.h"

namespace {
namespace status_layers_display {

using dovel_engine::session::Session;
using dovel_sign::pdf::types::Status;
namespace fx = dovel_sign::testing::layered;
using Bytes = dovel_engine::document::Bytes;

Bytes signed_file() {
    const std::string f = fx::sealed(fx::document(fx::signature_entries()));
    return std::make_shared<const std::vector<std::uint8_t>>(f.begin(), f.end());
}

bool holds(std::span<const std::uint8_t> bytes, std::string_view text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The icon paths' distinctive parts.
constexpr std::string_view kValidTick = "16 9 m 10.5 14.5 l 8 12 l S";
constexpr std::string_view kUnknownDot = "12 17 m 12.01 17 l S";

// The object keys ("obj:N G") qpdf lists for the file.
std::vector<std::string> qpdf_objects(const Bytes& bytes) {
    dovel_testing::ScratchDir dir;
    dovel_testing::write_file(dir / "f.pdf", std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    const auto run = dovel_testing::run_tool({"qpdf", "--json", "--json-key=qpdf", (dir / "f.pdf").string()});
    std::vector<std::string> keys;
    auto json = nlohmann::json::parse(run.out, nullptr, false);
    if (json.is_discarded() || !json.contains("qpdf")) return keys;
    for (const auto& [k, v] : json["qpdf"][1].items()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Objects of a whole file, counted by reading it.
std::size_t object_count(const Bytes& bytes) {
    auto doc = dovel_cos::document::Document::open(bytes);
    return doc ? doc->object_numbers().size() : 0;
}

TEST(StatusLayersDisplay, OpenDocumentShowsItsVerdictInTheDisplayCopyOnly) {
    Session s;
    const Bytes file = signed_file();
    auto id = s.open("signed.pdf", std::nullopt, file, std::nullopt);
    ASSERT_TRUE(id) << id.error().message();
    const auto* doc = s.get(*id);
    ASSERT_TRUE(doc->signatures);
    ASSERT_EQ(doc->signatures->size(), 1u);
    EXPECT_EQ(doc->signatures->front().verdict, Status::Unknown);  // nothing trusted
    EXPECT_TRUE(doc->signatures->front().verdict_shown);
    ASSERT_NE(doc->display_bytes.get(), doc->file_bytes.get());
    EXPECT_TRUE(holds(*doc->display_bytes, kUnknownDot));
    EXPECT_TRUE(holds(*doc->display_bytes, "(Validity unknown) Tj"));
    EXPECT_FALSE(holds(*doc->file_bytes, kUnknownDot));
    // The session's own document carries nothing of it.
    EXPECT_TRUE(doc->editor->cos.modified_objects().empty());

    // A save after viewing (with an edit, so that something is written)
    // adds no layer objects.
    ASSERT_TRUE(s.apply(*id, dovel_engine::edit::SetInfo{"Title", std::string("Viewed")}));
    EXPECT_TRUE(s.get(*id)->signatures->front().verdict_shown);
    auto saved = s.save_bytes(*id);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_FALSE(holds(**saved, kUnknownDot));
    EXPECT_FALSE(holds(**saved, "/Cap"));
    const auto added = object_count(*saved) - object_count(file);
    EXPECT_LE(added, 1u);  // the information dictionary at most
    if (dovel_testing::have_tool("qpdf")) {
        const auto before = qpdf_objects(file);
        const auto after = qpdf_objects(*saved);
        std::vector<std::string> new_keys;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(new_keys));
        ASSERT_FALSE(before.empty());
        ASSERT_GT(after.size(), 10u);
        EXPECT_LE(new_keys.size(), 2u);  // the information dictionary and the trailer's entry
        for (const auto& k : new_keys) {
            EXPECT_TRUE(k.starts_with("obj:") || k == "trailer") << k;
        }
        dovel_testing::ScratchDir dir;
        dovel_testing::write_file(dir / "saved.pdf",
                                  std::string_view(reinterpret_cast<const char*>((*saved)->data()), (*saved)->size()));
        EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", (dir / "saved.pdf").string()}).exit_code, 0);
    }
}

TEST(StatusLayersDisplay, CopiesOfOtherBytesShowTheDefaults) {
    const Bytes file = signed_file();
    const auto shown = dovel_engine::display::display_bytes_for(file, std::nullopt);
    ASSERT_NE(shown.get(), file.get());
    EXPECT_TRUE(holds(*shown, kUnknownDot));
    EXPECT_TRUE(holds(*shown, "(Validity unknown) Tj"));
    // A file without layered appearances is its own display copy.
    auto plain = fx::document(fx::signature_entries());
    plain.stream(20, "/Subtype /Form /BBox [0 0 200 80]", "0 g 0 0 10 10 re f");
    const std::string p = fx::sealed(plain);
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(p.begin(), p.end());
    EXPECT_EQ(dovel_engine::display::display_bytes_for(bytes, std::nullopt).get(), bytes.get());
}

TEST(StatusLayersDisplay, SessionCaptionsAndANewTrustStoreRedraw) {
    Session s;
    s.set_status_captions(std::make_shared<const dovel_sign::status_layers::StatusCaptions>(
        dovel_sign::status_layers::StatusCaptions{"Gilt", "Offen", "Ung\xC3\xBCltig"}));
    auto ctx = s.open_context();
    const Bytes file = signed_file();
    auto prepared = dovel_engine::open::prepare_open_unguarded(ctx, "signed.pdf", std::nullopt, file, std::nullopt);
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_TRUE(holds(*prepared->display_bytes, "(Offen) Tj"));
    // The trust store changes before the document is taken in: its
    // signatures are validated again and the display copy drawn again.
    s.set_trusted_certificates(dovel_sign::pdf::types::TrustStore{{fx::pki().root}});
    const auto id = s.commit_open(std::move(*prepared));
    const auto* doc = s.get(id);
    EXPECT_EQ(doc->signatures->front().verdict, Status::Valid);
    EXPECT_TRUE(doc->signatures->front().verdict_shown);
    EXPECT_TRUE(holds(*doc->display_bytes, kValidTick));
    EXPECT_TRUE(holds(*doc->display_bytes, "(Gilt) Tj"));
    EXPECT_FALSE(holds(*doc->display_bytes, "(Offen) Tj"));
}

}  // namespace status_layers_display
}  // namespace
