// The connection editor's asker: the stored secret once per sequence, one question at a
// time, every waiting ask completed exactly once.

#include "VeltoCore/ssh/SSHAsker.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

SSHQuestion secret(const QString& prompt = "Password:") {
    return SSHQuestion(SSHQuestion::Kind::secret, prompt, "example.com");
}

} // namespace

TEST(SSHAsker, NoticeIsAnsweredEmptyWithoutASheet) {
    SSHAsker asker;
    QFuture<SSHAsker::Answer> answer =
        asker.ask(SSHQuestion(SSHQuestion::Kind::notice, "Welcome", "h"));
    ASSERT_TRUE(answer.isFinished());
    EXPECT_EQ(answer.result(), QString());
    EXPECT_FALSE(asker.question());
}

TEST(SSHAsker, StoredSecretIsHandedOutOncePerSequence) {
    SSHAsker asker;
    int loads = 0;
    asker.setSaved([&loads]() -> std::optional<QString> {
        ++loads;
        return QString("stored");
    });
    QFuture<SSHAsker::Answer> first = asker.ask(secret());
    ASSERT_TRUE(first.isFinished());
    EXPECT_EQ(first.result(), QString("stored"));
    EXPECT_FALSE(asker.question());

    // The server refused it: ssh asks again, and this time the user is asked.
    QFuture<SSHAsker::Answer> second = asker.ask(secret());
    EXPECT_FALSE(second.isFinished());
    ASSERT_TRUE(asker.question());
    asker.answer(QString("typed"), true);
    ASSERT_TRUE(second.isFinished());
    EXPECT_EQ(second.result(), QString("typed"));
    EXPECT_EQ(asker.remembered(), QString("typed"));
    EXPECT_EQ(loads, 1);

    asker.cancel(); // a new connection test
    QFuture<SSHAsker::Answer> third = asker.ask(secret());
    ASSERT_TRUE(third.isFinished());
    EXPECT_EQ(third.result(), QString("stored"));
}

TEST(SSHAsker, ANewerQuestionRefusesTheOlderOne) {
    SSHAsker asker;
    QFuture<SSHAsker::Answer> older =
        asker.ask(SSHQuestion(SSHQuestion::Kind::confirmation, "Accept key?", "h"));
    QFuture<SSHAsker::Answer> newer = asker.ask(secret());
    ASSERT_TRUE(older.isFinished());
    EXPECT_EQ(older.result(), std::nullopt);
    EXPECT_FALSE(newer.isFinished());
    EXPECT_EQ(asker.question()->kind, SSHQuestion::Kind::secret);
    asker.answer(std::nullopt, true);
    ASSERT_TRUE(newer.isFinished());
    EXPECT_EQ(newer.result(), std::nullopt);
    EXPECT_FALSE(asker.remembered()); // no text, nothing to keep
}

TEST(SSHAsker, DismissingTheSheetRefusesAndKeepsTheSequence) {
    SSHAsker asker;
    int loads = 0;
    asker.setSaved([&loads]() -> std::optional<QString> {
        ++loads;
        return QString("stored");
    });
    EXPECT_EQ(asker.ask(secret()).result(), QString("stored"));
    QFuture<SSHAsker::Answer> shown = asker.ask(secret());
    asker.setQuestionBinding(secret("other")); // a present value is ignored
    EXPECT_FALSE(shown.isFinished());
    asker.setQuestionBinding(std::nullopt);
    ASSERT_TRUE(shown.isFinished());
    EXPECT_EQ(shown.result(), std::nullopt);
    EXPECT_FALSE(asker.question());
    // Still the same sequence: the stored secret is not handed out again.
    QFuture<SSHAsker::Answer> again = asker.ask(secret());
    EXPECT_FALSE(again.isFinished());
    asker.cancel();
    ASSERT_TRUE(again.isFinished());
    EXPECT_EQ(loads, 1);
}
