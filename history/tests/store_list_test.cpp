#include "helpers.hpp"

#include <algorithm>
#include <limits>

namespace history_test {
namespace {

using voxlane_core::config::HistoryConfig;

std::vector<std::int64_t> listed_ids(const item::Page& page) {
    std::vector<std::int64_t> ids;
    for (const auto& e : page.entries) {
        ids.push_back(std::visit([](const auto& x) { return x.id.value; }, e));
    }
    return ids;
}

TEST_F(HistoryTest, StoringOffSkipsAndWritesNothing) {
    ASSERT_TRUE(history->apply({false, 100, false, false}));
    auto outcome = history->store(new_item("x"));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, StoreOutcome{StoreOutcome::Skipped{}});
    EXPECT_EQ(*history->count(), 0u);
}

TEST_F(HistoryTest, StoredItemReadsBackWithEveryField) {
    fake_clock->set_unix_ms(1234);
    const auto id = stored(new_item("hello there"));
    auto read = history->item(id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, id);
    EXPECT_EQ(read->at, 1234);
    EXPECT_EQ(read->text, "hello there");
    EXPECT_EQ(read->target_app, "Editor");
    EXPECT_EQ(read->language, "en");
    EXPECT_EQ(read->model, "base");
    EXPECT_EQ(read->audio_ms, 1000u);
    EXPECT_EQ(read->speech_ms, 800u);
    EXPECT_EQ(read->decode_ms, 200u);
    EXPECT_EQ(read->paste_ms, 30u);
    EXPECT_EQ(read->rtf, 0.2f);
    EXPECT_FALSE(read->has_audio);
    EXPECT_EQ(history->item({id.value + 1}).error(), HistoryError::no_item({id.value + 1}));
}

// Text that is not UTF-8 (a Latin-1 window name, a cut-off transcript) and a
// factor that is not finite once made a store fail or an item unreadable.
TEST_F(HistoryTest, AnyTranscriptIsStoredAndReadsBack) {
    for (bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "plain");
        ASSERT_TRUE(history->set_encryption(sealed));
        auto odd = new_item("caf\xe9 ol\xc3");
        odd.target_app = std::string("Fen\xeatre");
        odd.rtf = std::numeric_limits<float>::infinity();
        const auto id = stored(odd);
        auto read = history->item(id);
        ASSERT_TRUE(read) << fmt::format("{}", read.error());
        EXPECT_EQ(read->text, "caf\xef\xbf\xbd ol\xef\xbf\xbd");
        EXPECT_EQ(read->target_app, "Fen\xef\xbf\xbdtre");
        EXPECT_FALSE(read->rtf);
        auto nan = new_item("not a number");
        nan.rtf = std::numeric_limits<float>::quiet_NaN();
        EXPECT_TRUE(history->item(stored(nan)));
        // A stored item never lists as unreadable, and the next store works.
        auto page = history->list(std::nullopt, std::nullopt);
        ASSERT_TRUE(page);
        for (const auto& entry : page->entries) EXPECT_TRUE(std::holds_alternative<item::Item>(entry));
        EXPECT_EQ(history->item(stored(new_item("after")))->rtf, 0.2f);
    }
}

TEST_F(HistoryTest, KeptAudioOnlyWithSamplesAndTheSwitchOn) {
    struct Case {
        bool keep_audio;
        std::optional<std::vector<float>> samples;
        bool kept;
    };
    const std::vector<Case> cases = {
        {false, std::vector<float>(160, 0.1f), false},
        {true, std::vector<float>{}, false},
        {true, std::nullopt, false},
        {true, std::vector<float>(160, 0.1f), true},
    };
    Raw raw(file());
    for (const auto& c : cases) {
        ASSERT_TRUE(history->apply({true, 100, false, c.keep_audio}));
        const auto id = stored(new_item("x", c.samples));
        EXPECT_EQ(history->item(id)->has_audio, c.kept);
        EXPECT_EQ(raw.number("SELECT COUNT(*) FROM history_audio WHERE item_id = " + std::to_string(id.value)), c.kept);
        if (c.kept) {
            auto audio = history->kept_audio(id);
            ASSERT_TRUE(audio);
            EXPECT_EQ(audio->samples.size(), 160u);
            EXPECT_EQ(raw.value("SELECT audio FROM history_audio"), "<364 bytes>");
        } else {
            EXPECT_EQ(history->kept_audio(id).error(), HistoryError::no_audio(id));
        }
    }
}

TEST_F(HistoryTest, PruningKeepsTheNewestIdsWithTheirAudioAndRevisions) {
    ASSERT_TRUE(history->apply({true, std::nullopt, false, true}));
    std::vector<item::ItemId> ids;
    for (int i = 0; i < 4; ++i) {
        // Later items get earlier times: pruning goes by id, not time.
        fake_clock->set_unix_ms(5000 - i);
        ids.push_back(stored(new_item("item " + std::to_string(i), std::vector<float>(16, 0.1f))));
    }
    Raw raw(file());
    raw.exec("INSERT INTO history_revision (item_id, at, payload) VALUES (1, 1, x''), (2, 1, x''), (4, 1, x'')");
    ASSERT_TRUE(history->set_limit(3));
    EXPECT_EQ(raw.value("SELECT group_concat(id) FROM (SELECT id FROM history_item ORDER BY id)"), "2,3,4");
    stored(new_item("item 4", std::vector<float>(16, 0.1f)));
    EXPECT_EQ(raw.value("SELECT group_concat(id) FROM (SELECT id FROM history_item ORDER BY id)"), "3,4,5");
    EXPECT_EQ(raw.value("SELECT group_concat(item_id) FROM (SELECT item_id FROM history_audio ORDER BY item_id)"), "3,4,5");
    EXPECT_EQ(raw.value("SELECT group_concat(item_id) FROM history_revision"), "4");
}

TEST_F(HistoryTest, PruningFollowsRowsChangedBesideTheHistory) {
    // The row count is kept between stores; another connection's change is noticed.
    ASSERT_TRUE(history->set_limit(5));
    for (int i = 0; i < 5; ++i) stored(new_item("x"));
    Raw raw(file());
    raw.exec("DELETE FROM history_item WHERE id IN (2, 4)");
    stored(new_item("y"));
    stored(new_item("z"));
    EXPECT_EQ(raw.value("SELECT group_concat(id) FROM (SELECT id FROM history_item ORDER BY id)"), "1,3,5,6,7");
    raw.exec("INSERT INTO history_item (at, sealed, payload) VALUES (1, 0, x''), (1, 0, x'')");
    stored(new_item("w"));
    EXPECT_EQ(raw.value("SELECT group_concat(id) FROM (SELECT id FROM history_item ORDER BY id)"), "6,7,8,9,10");
    // Our own deletes keep the count right too.
    EXPECT_TRUE(*history->remove({7}));
    stored(new_item("v"));
    EXPECT_EQ(raw.value("SELECT group_concat(id) FROM (SELECT id FROM history_item ORDER BY id)"), "6,8,9,10,11");
    stored(new_item("u"));
    EXPECT_EQ(raw.value("SELECT group_concat(id) FROM (SELECT id FROM history_item ORDER BY id)"), "8,9,10,11,12");
    EXPECT_EQ(*history->delete_all(), 5u);
    for (int i = 0; i < 6; ++i) stored(new_item("t"));
    EXPECT_EQ(*history->count(), 5u);
}

TEST_F(HistoryTest, LimitBounds) {
    for (int i = 0; i < 3; ++i) stored(new_item("x"));
    for (std::uint32_t refused : {0u, 100001u}) {
        EXPECT_EQ(history->set_limit(refused).error(), HistoryError::limit_out_of_range(refused));
        EXPECT_EQ(history->limit(), 100u);
    }
    ASSERT_TRUE(history->set_limit(100000));
    ASSERT_TRUE(history->set_limit(std::nullopt));
    EXPECT_EQ(*history->count(), 3u);
    ASSERT_TRUE(history->set_limit(1));
    EXPECT_EQ(*history->count(), 1u);
}

TEST_F(HistoryTest, FailedWritesRollBack) {
    ASSERT_TRUE(history->apply({true, 100, false, true}));
    stored(new_item("before"));
    Raw raw(file());
    raw.exec("CREATE TRIGGER no_audio BEFORE INSERT ON history_audio BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto failed = history->store(new_item("with audio", std::vector<float>(16, 0.1f)));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), HistoryError::database("refused"));
    EXPECT_EQ(raw.number("SELECT COUNT(*) FROM history_item"), 1);

    raw.exec("CREATE TRIGGER no_delete BEFORE DELETE ON history_item BEGIN SELECT RAISE(ABORT, 'kept'); END");
    stored(new_item("second"));
    EXPECT_EQ(history->set_limit(1).error(), HistoryError::database("kept"));
    EXPECT_EQ(history->limit(), 1u);  // the new limit stays
    EXPECT_EQ(history->remove({1}).error(), HistoryError::database("kept"));
    EXPECT_EQ(history->delete_all().error(), HistoryError::database("kept"));
    EXPECT_EQ(raw.number("SELECT COUNT(*) FROM history_item"), 2);
    // The connection is out of its transaction and goes on working.
    raw.exec("DROP TRIGGER no_delete");
    EXPECT_EQ(*history->remove({1}), true);
}

TEST_F(HistoryTest, PagesNewestFirstWithCursor) {
    ASSERT_TRUE(history->set_limit(std::nullopt));
    // 51 items at one time: order by id descending within a time.
    for (int i = 0; i < 51; ++i) stored(new_item("x"));
    fake_clock->set_unix_ms(1);
    stored(new_item("oldest"));  // id 52 but the earliest time

    auto first = history->list(std::nullopt, std::nullopt);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->entries.size(), 50u);
    EXPECT_EQ(listed_ids(*first).front(), 51);
    EXPECT_EQ(listed_ids(*first).back(), 2);
    ASSERT_TRUE(first->next);
    EXPECT_EQ(first->next->id.value, 2);

    auto second = history->list(std::nullopt, first->next);
    ASSERT_TRUE(second);
    EXPECT_EQ(listed_ids(*second), (std::vector<std::int64_t>{1, 52}));
    EXPECT_FALSE(second->next);
}

TEST_F(HistoryTest, AFullLastPageIsFollowedByAnEmptyOne) {
    for (int i = 0; i < 50; ++i) stored(new_item("x"));
    auto page = history->list(std::nullopt, std::nullopt);
    ASSERT_TRUE(page->next);
    auto after = history->list(std::nullopt, page->next);
    EXPECT_TRUE(after->entries.empty());
    EXPECT_FALSE(after->next);
}

TEST_F(HistoryTest, SearchMatchesTextAndTargetInAnyCase) {
    auto in_text = new_item("We say HeLLo to you");
    auto in_app = new_item("nothing");
    in_app.target_app = "hello-app";
    auto in_model = new_item("nothing");
    in_model.model = "hello";
    auto german = new_item("GRÜSSE aus Köln");
    stored(in_text);
    stored(in_app);
    stored(in_model);
    stored(german);
    struct Case {
        std::optional<std::string_view> search;
        std::vector<std::int64_t> ids;
    };
    const std::vector<Case> cases = {
        {" \tHello\u3000 ", {2, 1}},
        {"grüsse", {4}},
        {"KÖLN", {4}},
        {"   ", {4, 3, 2, 1}},
        {std::nullopt, {4, 3, 2, 1}},
        {"absent", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search.value_or("(none)"));
        auto page = history->list(c.search, std::nullopt);
        ASSERT_TRUE(page);
        EXPECT_EQ(listed_ids(*page), c.ids);
    }
}

// Large histories are searched in batches spread over threads: the order,
// the pages and what matches must be those of a row-by-row search.
class LargeSearchTest : public HistoryTest, public ::testing::WithParamInterface<bool> {
protected:
    LargeSearchTest() : HistoryTest(memory_root()) {}
};

TEST_P(LargeSearchTest, OrderPagesAndMatchesHoldAcrossBatches) {
    ASSERT_TRUE(history->set_limit(std::nullopt));
    ASSERT_TRUE(history->set_encryption(GetParam()));
    constexpr int count = 4000;  // the third batch (from row 1281) is large enough for threads
    std::vector<std::int64_t> expected;  // newest first
    for (int i = 0; i < count; ++i) {
        fake_clock->set_unix_ms(1000 + i / 3);  // ties in time, broken by id
        auto n = new_item(i % 97 == 0 ? "Needle in THE stack " + std::to_string(i) : "hay " + std::to_string(i));
        if (i % 1000 == 500) n.target_app = "needle app";
        if (i % 1000 == 501) n.text = "n\u00e9edle escaped \"needle\"";
        const auto id = stored(n);
        if (i % 97 == 0 || i % 1000 == 500 || i % 1000 == 501) expected.insert(expected.begin(), id.value);
    }
    Raw raw(file());
    raw.exec("UPDATE history_item SET payload = CAST('{' AS BLOB) WHERE id = 98");  // a match that is unreadable
    expected.erase(std::find(expected.begin(), expected.end(), 98));

    std::vector<std::int64_t> found;
    std::optional<item::Cursor> cursor;
    int pages = 0;
    do {
        auto page = history->list("needle", cursor);
        ASSERT_TRUE(page);
        ++pages;
        auto ids = listed_ids(*page);
        EXPECT_EQ(page->next.has_value(), ids.size() == item::page_size);
        found.insert(found.end(), ids.begin(), ids.end());
        cursor = page->next;
    } while (cursor);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(pages, static_cast<int>(expected.size() / item::page_size + 1));

    auto none = history->list("nowhere", std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->entries.empty());
    EXPECT_FALSE(none->next);
}

INSTANTIATE_TEST_SUITE_P(PlainAndSealed, LargeSearchTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sealed" : "Plain"; });

TEST_F(HistoryTest, SearchFindsTheShownRevisionsText) {
    const auto id = stored(new_item("original words"));
    stored(new_item("other words"));
    Raw raw(file());
    raw.exec("INSERT INTO history_revision (item_id, at, payload) VALUES (" + std::to_string(id.value) +
             ", 5, CAST('{\"text\":\"Revised Needle\",\"model\":\"m\",\"language\":\"en\",\"decode_ms\":1}' AS BLOB))");
    ASSERT_TRUE(history->use_revision(id, revision::RevisionId{1}));
    EXPECT_EQ(listed_ids(*history->list("needle", std::nullopt)), (std::vector<std::int64_t>{id.value}));
    EXPECT_EQ(listed_ids(*history->list("original", std::nullopt)), (std::vector<std::int64_t>{id.value}));
    EXPECT_TRUE(history->list("revised other", std::nullopt)->entries.empty());
}

TEST_F(HistoryTest, UnreadableRowsAreListedInPlaceAndSkippedBySearch) {
    for (int i = 0; i < 3; ++i) stored(new_item("hello"));
    Raw raw(file());
    raw.exec("UPDATE history_item SET payload = CAST('{' AS BLOB) WHERE id = 2");
    raw.exec("UPDATE history_item SET sealed = 1, nonce = zeroblob(24) WHERE id = 3");

    auto page = history->list(std::nullopt, std::nullopt);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->entries.size(), 3u);
    const auto& unopened = std::get<item::Unreadable>(page->entries[0]);
    EXPECT_EQ(unopened.id.value, 3);
    EXPECT_FALSE(unopened.format);
    EXPECT_TRUE(std::get<item::Unreadable>(page->entries[1]).format);
    EXPECT_TRUE(std::holds_alternative<item::Item>(page->entries[2]));

    EXPECT_EQ(listed_ids(*history->list("hello", std::nullopt)), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(history->item({3}).error(), HistoryError::item_unreadable({3}));
    EXPECT_EQ(kind_of(history->item({2})), Kind::PayloadError);
}

TEST_F(HistoryTest, ANumberBeyondADoubleMakesARowUnreadableNotAnEnd) {
    const auto id = stored(new_item("hello"));
    Raw raw(file());
    raw.exec(R"(UPDATE history_item SET payload = CAST('{"text":"hello","language":"en","model":"m","audio_ms":1,)"
             R"("speech_ms":1,"decode_ms":1,"paste_ms":1,"rtf":1e400}' AS BLOB))");
    auto page = history->list(std::nullopt, std::nullopt);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->entries.size(), 1u);
    EXPECT_TRUE(std::get<item::Unreadable>(page->entries[0]).format);
    EXPECT_EQ(kind_of(history->item(id)), Kind::PayloadError);
    EXPECT_TRUE(history->list("hello", std::nullopt)->entries.empty());
}

TEST_F(HistoryTest, DeleteDeleteAllAndReset) {
    ASSERT_TRUE(history->apply({true, 100, false, true}));
    for (int i = 0; i < 3; ++i) stored(new_item("x", std::vector<float>(4, 0.1f)));
    EXPECT_EQ(*history->remove({2}), true);
    EXPECT_EQ(*history->remove({2}), false);
    EXPECT_EQ(*history->remove({99}), false);
    Raw raw(file());
    EXPECT_EQ(raw.value("SELECT group_concat(item_id) FROM (SELECT item_id FROM history_audio ORDER BY item_id)"), "1,3");
    EXPECT_EQ(*history->delete_all(), 2u);
    EXPECT_EQ(raw.number("SELECT COUNT(*) FROM history_audio"), 0);
    // Ids are never reused.
    EXPECT_EQ(stored(new_item("x")).value, 4);
    EXPECT_EQ(*history->reset(), 1u);
    EXPECT_EQ(*history->count(), 0u);
}

}  // namespace
}  // namespace history_test
