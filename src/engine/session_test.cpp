/*
 * Checks how a session numbers, opens, looks up and closes documents, and how its clock, trust and
 * rendering settings reach them. Generated documents go in through open_pages or open_parsed and
 * raw bytes through open; the id that comes back is the key for every later lookup. One case
 * splits opening into prepare and commit_open, to change settings in between. Each test builds its
 * own session, so ids start again from 1.
 */
#include "engine/session.h"

#include <gtest/gtest.h>

#include "engine/doc_state.h"
#include "engine/test_docs.h"

namespace {

using namespace dovel_engine::session;
using namespace dovel_engine::test_docs;
using dovel_engine::error::EditError;

// Opens a generated document and returns its id. The file bytes are taken before the document is
// moved into the session. A failed open is reported and gives 0, which is no document's id since
// ids start at 1.
DocId open_pages(Session& s, int pages, std::string name = "a.pdf") {
    auto doc = with_pages(pages);
    auto file = file_of(doc);
    auto id = s.open_parsed(name, std::nullopt, file, std::nullopt, std::move(doc));
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
}

TEST(SessionIds, FromOneInCommitOrderNeverReused) {
    Session s;
    EXPECT_EQ(open_pages(s, 1), 1u);
    EXPECT_EQ(open_pages(s, 1), 2u);
    // Closing document 1 doesn't free its number: the next one gets 3, and the list keeps the
    // order 2, 3.
    s.close(1);
    EXPECT_EQ(open_pages(s, 1), 3u);
    ASSERT_EQ(s.documents().size(), 2u);
    EXPECT_EQ(s.documents()[0].id, 2u);
    EXPECT_EQ(s.documents()[1].id, 3u);
    EXPECT_EQ(s.id_counter(), 3u);
}

TEST(SessionClose, UnknownIdChangesNothingAndClosedIdsAreGone) {
    Session s;
    open_pages(s, 1);
    open_pages(s, 2);
    // No document has id 7, so both stay open.
    s.close(7);
    EXPECT_EQ(s.documents().size(), 2u);
    s.close(1);
    EXPECT_EQ(s.get(1), nullptr);
    EXPECT_FALSE(s.render_config(1).has_value());
    EXPECT_TRUE(s.render_config(2).has_value());
    // Closing the first document leaves the second reachable under its own id, with its two pages.
    ASSERT_NE(s.get(2), nullptr);
    EXPECT_EQ(s.get(2)->info().pages.size(), 2u);
}

TEST(SessionClose, DropsEveryPerDocumentState) {
    Session s;
    DocId id = open_pages(s, 1);
    const auto* doc = s.get(id);
    // Weak pointers don't keep anything alive, so after the close each has expired only if the
    // session and its document held the last owner. The raw `doc` pointer is not used after that.
    std::weak_ptr<const void> bytes = doc->file_bytes.owner();
    std::weak_ptr<const void> script = doc->script_session;
    std::weak_ptr<const void> fields = doc->fields;
    std::weak_ptr<const void> sigs = doc->signatures;
    std::weak_ptr<const void> digests = doc->digest_cache;
    // The render pool refers to file bytes of its own, so they are checked apart from those of the
    // document.
    std::weak_ptr<const void> pool_bytes = doc->render_pool.bytes().owner();
    s.close(id);
    EXPECT_TRUE(bytes.expired());
    EXPECT_TRUE(script.expired());
    EXPECT_TRUE(fields.expired());
    EXPECT_TRUE(sigs.expired());
    EXPECT_TRUE(digests.expired());
    EXPECT_TRUE(pool_bytes.expired());
}

TEST(SessionLookup, EditableNeedsADocumentWithAnEditor) {
    Session s;
    EXPECT_EQ(s.editable(1).error().message(), "no such document");
    // A parse error in place of the parsed document still opens the file, but without an editor;
    // the error's text becomes the read-only reason.
    auto ro = s.open_parsed("r.pdf", std::nullopt, minimal_pdf(1), std::nullopt,
                            std::unexpected(dovel_cos::CosError::missing(4)));
    ASSERT_TRUE(ro.has_value());
    EXPECT_EQ(s.editable(*ro).error().message(),
              "this document can't be edited: " + dovel_cos::CosError::missing(4).message());
    // With the reason gone the prefix remains and the refusal stands, since it depends on the
    // editor and not on the reason.
    s.get(*ro)->read_only_reason.reset();
    EXPECT_EQ(s.editable(*ro).error().message(), "this document can't be edited: ");
}

TEST(SessionTime, TodayAndNow) {
    auto clock0 = [] { return std::int64_t{0}; };
    EXPECT_EQ(today_from(clock0, {}, 123456789), (Date{1970, 1, 1}));
    // The offset can carry the date over midnight: 86399 + 1 is 86400, the first second of January
    // 2.
    EXPECT_EQ(today_from([] { return std::int64_t{86399}; }, [] { return std::int64_t{1}; }, 0),
              (Date{1970, 1, 2}));
    // Without a clock a system time before 1970 counts as 0, so it can't give a date in 1969.
    EXPECT_EQ(today_from({}, {}, -5), (Date{1970, 1, 1}));
    EXPECT_EQ(today_from({}, [] { return std::int64_t{86400}; }, 0), (Date{1970, 1, 2}));
    EXPECT_EQ(current_secs({}, -5), 0);
    EXPECT_EQ(current_secs({}, 42), 42);
    // A clock that returns 0 is still a clock: its value wins over the system time 42.
    EXPECT_EQ(current_secs(clock0, 42), 0);
    EXPECT_EQ(date_of(951782400), (Date{2000, 2, 29}));
    // date_of itself accepts negative seconds; it is the system time that current_secs raises to
    // 0.
    EXPECT_EQ(date_of(-86400), (Date{1969, 12, 31}));
    EXPECT_EQ(date_of(-62167219200 - 86400), (Date{1970, 1, 1}));  // year -1 doesn't read back

    Session s;
    s.set_clock([] { return std::int64_t{86399}; });
    EXPECT_EQ(s.now_secs(), 86399);
    EXPECT_EQ(s.today(), (Date{1970, 1, 1}));
    // The offset moves today() but is no part of now_secs(), which stays the bare clock value.
    s.set_utc_offset([] { return std::int64_t{1}; });
    EXPECT_EQ(s.today(), (Date{1970, 1, 2}));
    Session system;
    // A session without a clock must give the real time; the bound lies in November 2023.
    EXPECT_GT(system.now_secs(), 1700000000);
}

TEST(SessionSettings, NewSessionDefaults) {
    Session s;
    EXPECT_EQ(s.date_format(), "m/d/yyyy");
    EXPECT_EQ(s.script_time_scale(), 1u);
    EXPECT_TRUE(s.trust_store()->certificates.empty());
    EXPECT_EQ(s.status_captions()->valid, "Signature valid");
    EXPECT_EQ(s.status_captions()->unknown, "Validity unknown");
    EXPECT_EQ(s.status_captions()->invalid, "Signature invalid");
    EXPECT_FALSE(s.javascript_off());
    EXPECT_FALSE(s.script_switch());
    EXPECT_TRUE(s.documents().empty());
    s.set_date_format("d.m.yyyy");
    EXPECT_EQ(s.date_format(), "d.m.yyyy");
    s.set_date_format("m/d/yyyy");
    EXPECT_EQ(s.date_format(), "m/d/yyyy");
    s.set_script_time_scale(3);
    // The scale has to reach the context that documents are opened with, not just the session's
    // own getter.
    EXPECT_EQ(s.open_context().script_time_scale, 3u);
}

TEST(SessionRenderConfig, CopiesShareAndDisplayCopiesSubstituteFonts) {
    Session s;
    auto cos = with_pages(1);
    auto file = file_of(cos);
    auto id = s.open_parsed("p.pdf", std::nullopt, file, std::string("pw"), std::move(cos));
    ASSERT_TRUE(id.has_value());
    auto config = s.render_config(*id);
    ASSERT_TRUE(config && config->password);
    EXPECT_EQ(*config->password, "pw");
    // Comparing the pointers shows that the config's copies share one password string.
    EXPECT_EQ(config->password.get(), s.get(*id)->render_config.password.get());
    EXPECT_FALSE(config->system_fonts);
    // The display copy differs in allowing system fonts while it shares the layers. The session's
    // config keeps them off, and the render pool is set up with them on.
    auto display = Session::display_config(*config);
    EXPECT_TRUE(display.system_fonts);
    EXPECT_EQ(display.layers.get(), config->layers.get());
    EXPECT_TRUE(s.get(*id)->render_pool.config().system_fonts);
}

TEST(SessionCommit, AdoptsTheSessionsTrustSettings) {
    Session s;
    // The context and the prepared document are made before the settings change, so they carry the
    // earlier store and captions. commit_open has to put the session's current ones in their
    // place.
    auto ctx = s.open_context();
    auto cos = with_pages(1);
    auto file = file_of(cos);
    auto prepared = dovel_engine::open::prepare(ctx, "x.pdf", std::nullopt, file, std::nullopt, std::move(cos));
    ASSERT_TRUE(prepared.has_value());
    s.set_trusted_certificates({});
    const auto store = s.trust_store();
    auto captions = std::make_shared<const dovel_sign::status_layers::StatusCaptions>(
        dovel_sign::status_layers::StatusCaptions{"ok", "?", "bad"});
    s.set_status_captions(captions);
    DocId id = s.commit_open(std::move(*prepared));
    EXPECT_EQ(s.get(id)->trust_store, store);
    EXPECT_EQ(s.get(id)->status_captions, captions);
}

}  // namespace

namespace {

TEST(SessionOpen, FromBytes) {
    Session s;
    auto id = s.open("m.pdf", std::string("/tmp/m.pdf"), minimal_pdf(2), std::nullopt);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    EXPECT_EQ(*id, 1u);
    EXPECT_EQ(s.get(*id)->info().pages.size(), 2u);
    EXPECT_EQ(s.get(*id)->path, std::filesystem::path("/tmp/m.pdf"));
    // Bytes that are no PDF fail with the reason after a fixed prefix. The counter moves at a
    // successful open, so ids have no gaps from failures.
    auto bad = s.open("x.pdf", std::nullopt, bytes_of("junk"), std::nullopt);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().message().starts_with("the file is not a readable PDF: "));
    EXPECT_EQ(s.id_counter(), 1u);  // a failed open takes no id
}

TEST(SessionOpen, OpenFailuresBecomeSessionErrors) {
    using dovel_render::OpenError;
    // Callers can tell a wrong password by its kind; the message is the text for the user.
    EXPECT_EQ(open_failure(OpenError::wrong_password()).kind(), EditError::Kind::WrongPassword);
    EXPECT_EQ(open_failure(OpenError::wrong_password()).message(), "the password is incorrect");
    EXPECT_EQ(open_failure(OpenError::password_required()).message(),
              "the document is protected by a password");
    EXPECT_EQ(open_failure(OpenError::not_pdf("no header")).message(),
              "the file is not a readable PDF: no header");
}

}  // namespace

namespace {

TEST(SessionRefreshFonts, OnlyAfterAContentRefreshAndOnce) {
    Session s;
    auto id = s.open("f.pdf", std::nullopt, minimal_pdf(1), std::nullopt);
    ASSERT_TRUE(id.has_value());
    dovel_render::inspect::model::FontInfo stale;
    stale.name = "Stale";
    auto& doc = *s.get(*id);
    // This font isn't in the file, so its disappearance shows that the list was read again. The
    // title is changed as well, to show that the rest of the model isn't rebuilt.
    doc.info_for_change().fonts = {stale};
    doc.info_for_change().title = "kept";
    s.refresh_fonts(*id);  // no content refresh pending: nothing happens
    ASSERT_EQ(doc.info().fonts.size(), 1u);

    doc.content_refresh_pending = true;
    s.refresh_fonts(*id);  // the fonts are read again; the rest of the model stays
    EXPECT_TRUE(doc.info().fonts.empty());
    EXPECT_EQ(doc.info().title, "kept");
    EXPECT_FALSE(doc.content_refresh_pending);
    // The refresh above cleared the flag, so a font planted now survives the next call.
    doc.info_for_change().fonts = {stale};
    s.refresh_fonts(*id);  // once only
    EXPECT_EQ(doc.info().fonts.size(), 1u);

    // A failed reading keeps the list and still clears the flag.
    doc.content_refresh_pending = true;
    // Unreadable bytes make the reading fail. The flag must still drop, or every later call would
    // try again.
    doc.file_bytes = bytes_of("junk");
    s.refresh_fonts(*id);
    EXPECT_EQ(doc.info().fonts.size(), 1u);
    EXPECT_FALSE(doc.content_refresh_pending);
    s.refresh_fonts(*id + 7);  // unknown id: nothing
}

}  // namespace
