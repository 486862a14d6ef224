/*
 * Checks the validation of a user profile made of a nick, a password, a connection type and a
 * shared folder. check() reports the first field that fails as a text id together with the field
 * to focus, and 0 with Field::None means the profile passed. The rows cover the eight-unit limits
 * (counted in UTF-8 bytes for the nick) and the order in which the fields are checked. Further
 * slots test that a folder gains exactly one final '/' and what isComplete() requires.
 */
#include "core/UserProfile.h"

#include <QtTest>

class TestUserProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void check_data();
    void check();
    void folderSeparator_data();
    void folderSeparator();
    void completeness();
};

using Field = UserProfile::Field;
// Registers Field so that it can sit in a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(UserProfile::Field)

void TestUserProfile::check_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("connectionType");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("textId");
    QTest::addColumn<Field>("focus");

    const QString music = QStringLiteral("/home/ann/Music/");
    QTest::newRow("valid") << "ann" << "secret" << 6 << music << 0 << Field::None;
    QTest::newRow("nick of 8 accepted") << "abcdefgh" << "pw" << 0 << music << 0 << Field::None;
    // Text ids run from 48 to 53 in field order: 48 and 49 for the nick, 50 and 51 for the
    // password, 52 for the connection type and 53 for the folder.
    QTest::newRow("nick empty") << "" << "pw" << 0 << music << 48 << Field::NickName;
    QTest::newRow("nick of 9") << "abcdefghi" << "pw" << 0 << music << 49 << Field::NickName;
    // Seven letters and one two-byte letter make nine bytes on the wire.
    QTest::newRow("nick of 9 bytes") << QStringLiteral("abcdefg\u00e4") << "pw" << 0 << music << 49
                                     << Field::NickName;
    QTest::newRow("password empty") << "ann" << "" << 0 << music << 50 << Field::Password;
    QTest::newRow("password of 9") << "ann" << "123456789" << 0 << music << 51 << Field::Password;
    // -1 means that no connection type was chosen; 0, 3 and 6 are all accepted.
    QTest::newRow("no connection type") << "ann" << "pw" << -1 << music << 52 << Field::ConnectionType;
    QTest::newRow("folder empty") << "ann" << "pw" << 3 << "" << 53 << Field::SharedFolder;
    // With every field wrong, the nick is the one reported, so the fields are checked in order and
    // the first failure wins.
    QTest::newRow("first failure wins") << "" << "" << -1 << "" << 48 << Field::NickName;
    // Nothing is trimmed: a single space counts as a non-empty value in every field.
    QTest::newRow("blanks taken as typed") << " " << " " << 0 << " " << 0 << Field::None;
}

void TestUserProfile::check()
{
    QFETCH(QString, nick);
    QFETCH(QString, password);
    QFETCH(int, connectionType);
    QFETCH(QString, folder);
    QFETCH(int, textId);
    QFETCH(Field, focus);

    const UserProfile profile{nick, password, connectionType, folder};
    const UserProfile::CheckResult result = profile.check();
    QCOMPARE(result.textId, textId);
    QCOMPARE(result.focus, focus);
    // ok() holds exactly when textId is 0.
    QCOMPARE(result.ok(), textId == 0);
}

void TestUserProfile::folderSeparator_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("without final /") << "/home/ann/Music" << "/home/ann/Music/";
    QTest::newRow("with final /") << "/home/ann/Music/" << "/home/ann/Music/";
    // The root already ends in '/', so no second one is added.
    QTest::newRow("root") << "/" << "/";
}

void TestUserProfile::folderSeparator()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QCOMPARE(UserProfile::withFinalSeparator(typed), kept);
}

void TestUserProfile::completeness()
{
    // An empty password still counts as complete, although check() rejects it; only the nick, the
    // connection type and the folder are required here.
    QVERIFY(UserProfile({"ann", "", 0, "/m/"}).isComplete());
    QVERIFY(!UserProfile({"ann", "pw", -1, "/m/"}).isComplete());
    QVERIFY(!UserProfile({"", "pw", 0, "/m/"}).isComplete());
    QVERIFY(!UserProfile({"ann", "pw", 0, ""}).isComplete());
}

// No application object is created, because the profile checks need no event loop.
QTEST_APPLESS_MAIN(TestUserProfile)
#include "tst_userprofile.moc"
