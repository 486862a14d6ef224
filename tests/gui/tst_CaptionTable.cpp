/*
 * Tests the caption table and the language chooser. The table holds controls registered with a
 * caption number. UpdateCaptions reads the language named under General/Language in the settings
 * and sets each control's text from that language's file. The chooser lists languages, stores the
 * one chosen on OK and refreshes the captions. Fixture builds a program folder holding an English
 * and a German file, the settings file, a language loader and a table that uses both. Its members
 * are declared so that the files are written before anything reads them.
 */
#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include "core/IniSettings.h"
#include "gui/ui/CaptionTable.h"
#include "ui/Language.h"
#include "gui/ui/SelectLanguageDialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

class tst_CaptionTable : public QObject
{
    Q_OBJECT
private slots:
    void updateCaptionsSetsEveryRegisteredControl();
    void missingLanguageFileChangesNoCaption();
    void destroyedControlsAreSkipped();
    void languageChooserOkStoresLoadsAndUpdates();
    void languageChooserSelectsTheStoredLanguage_data();
    void languageChooserSelectsTheStoredLanguage();
    void languageChooserWithoutSelectionLogs();
    void addNewLanguageOpensTheTranslationPage();

private:
    // English puts number and text on one line, with blank lines between entries. German puts the
    // number alone on a line with the text on the next. Both forms must parse. German has no entry
    // 135.
    static bool writeLanguages(const TestHome &home)
    {
        return writeFile(home.file(QStringLiteral("Language/English.txt")),
                          "15. OK\n\n16. Cancel\n\n37. Nick Name:\n\n74. Chat\n\n110. User Settings (login info):\n\n"
                          "126. Select Language\n\n134. Logging in to the server...\n\n135. Logged in.\n\n")
            && writeFile(home.file(QStringLiteral("Language/German.txt")),
                          "15.\nOK\n16.\nAbbrechen\n37.\nSpitzname:\n74.\nPlaudern\n110.\nBenutzer:\n126.\nSprache wählen\n"
                          "134.\nAnmeldung...\n");
    }

    // A program folder with the two languages above, its settings file and a caption table.
    struct Fixture
    {
        TestHome home;
        // Initialised after home and before settings and language, so both files exist when the
        // loader is built.
        bool languagesWritten = writeLanguages(home);
        IniSettings settings{home.file(QStringLiteral("Cadenzo.ini"))};
        Language language{home.file(QStringLiteral("Language"))};
        CaptionTable captions{settings, language};
    };
};

void tst_CaptionTable::updateCaptionsSetsEveryRegisteredControl()
{
    Fixture f;
    QVERIFY(f.languagesWritten);

    QTabWidget tabs;
    tabs.addTab(new QWidget, QStringLiteral("x"));
    QGroupBox group;
    QPushButton button;
    QTreeWidget list;
    list.setColumnCount(2);
    QStandardItemModel model(0, 2);
    QLabel status;
    // A tab takes its index as well as its caption number; a column takes the column index.
    f.captions.addTab(&tabs, 0, 74);
    f.captions.addTitle(&group, 110);
    f.captions.addText(&button, 16);
    f.captions.addColumn(&list, 1, 37);
    f.captions.addColumn(&model, 0, 37);
    // A tagged control is set through the callback, using the tag stored on the control; a tag of
    // 0 leaves the text alone.
    f.captions.addTagged(&status, [&](const QString &text) { status.setText(text); });
    status.setText(QStringLiteral("no id"));

    f.settings.writeString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("German"));
    f.captions.UpdateCaptions();
    QCOMPARE(tabs.tabText(0), QStringLiteral("Plaudern"));
    QCOMPARE(group.title(), QStringLiteral("Benutzer:"));
    QCOMPARE(button.text(), QStringLiteral("Abbrechen"));
    // The header shows "Spitzname" without the trailing colon of caption 37, both for the tree and
    // for the model.
    QCOMPARE(list.headerItem()->text(1), QStringLiteral("Spitzname"));
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Spitzname"));
    QCOMPARE(status.text(), QStringLiteral("no id")); // Tag 0: left alone

    // Once the label carries tag 134, the next update sets its text.
    CaptionTable::setTag(&status, 134);
    f.settings.writeString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("English"));
    f.captions.UpdateCaptions();
    QCOMPARE(status.text(), QStringLiteral("Logging in to the server..."));
    QCOMPARE(tabs.tabText(0), QStringLiteral("Chat"));
    QVERIFY(f.home.errorLogLines().isEmpty());
}

void tst_CaptionTable::missingLanguageFileChangesNoCaption()
{
    Fixture f;
    QVERIFY(f.languagesWritten);
    QPushButton button(QStringLiteral("&Change"));
    f.captions.addText(&button, 16);
    // There is no file for this language, so every caption keeps its text and exactly one error
    // line is logged.
    f.settings.writeString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("Klingon"));
    f.captions.UpdateCaptions();
    QCOMPARE(button.text(), QStringLiteral("&Change"));
    QCOMPARE(f.home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tUpdateCaptions")});
}

void tst_CaptionTable::destroyedControlsAreSkipped()
{
    Fixture f;
    QVERIFY(f.languagesWritten);
    auto *gone = new QPushButton;
    f.captions.addText(gone, 15);
    QLabel kept;
    f.captions.addText(&kept, 15);
    // A control deleted after registration must cause neither a crash nor an error line; the
    // remaining control is still updated.
    delete gone;
    f.captions.UpdateCaptions();
    QCOMPARE(kept.text(), QStringLiteral("OK"));
    QVERIFY(f.home.errorLogLines().isEmpty());
}

void tst_CaptionTable::languageChooserOkStoresLoadsAndUpdates()
{
    Fixture f;
    QVERIFY(f.languagesWritten);
    ScriptedPrompter prompter;
    SelectLanguageDialog dialog(f.settings, f.captions, prompter);
    // The object name is the key that ScriptedPrompter uses to find the dialog's script.
    QCOMPARE(dialog.objectName(), QStringLiteral("dlgSelectLanguage"));
    QStringList items;
    for (int i = 0; i < dialog.languages()->count(); ++i)
        items << dialog.languages()->item(i)->text();
    // The list includes languages that have no file in this folder, so it is not built from the
    // files written here.
    QCOMPARE(items, (QStringList{QStringLiteral("Czech"), QStringLiteral("English"), QStringLiteral("German"),
                                 QStringLiteral("Norwegian"), QStringLiteral("Swedish")}));

    prompter.dialogScripts[QStringLiteral("dlgSelectLanguage")] = [](QDialog &d) {
        auto &chooser = static_cast<SelectLanguageDialog &>(d);
        chooser.languages()->setCurrentItem(chooser.languages()->findItems(QStringLiteral("German"), Qt::MatchExactly).first());
        QTest::mouseClick(chooser.okButton(), Qt::LeftButton);
    };
    // The script runs when runModal shows the dialog; clicking OK accepts it.
    QCOMPARE(prompter.runModal(dialog), int(QDialog::Accepted));
    QCOMPARE(f.settings.readString(QStringLiteral("General"), QStringLiteral("Language")), QStringLiteral("German"));
    QCOMPARE(f.language.LanguageName(), QStringLiteral("German"));
    // The dialog's own title and OK button follow the new language, so the dialog has its controls
    // registered with the same table.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Sprache wählen"));
    QCOMPARE(dialog.okButton()->text(), QStringLiteral("OK"));
    QVERIFY(f.home.errorLogLines().isEmpty());
}

void tst_CaptionTable::languageChooserSelectsTheStoredLanguage_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("selected");
    QTest::newRow("none stored means English") << QString() << QStringLiteral("English");
    QTest::newRow("Swedish") << QStringLiteral("Swedish") << QStringLiteral("Swedish");
    QTest::newRow("German is left unselected") << QStringLiteral("German") << QString();
}

void tst_CaptionTable::languageChooserSelectsTheStoredLanguage()
{
    QFETCH(QString, stored);
    QFETCH(QString, selected);
    Fixture f;
    QVERIFY(f.languagesWritten);
    if (!stored.isEmpty())
        f.settings.writeString(QStringLiteral("General"), QStringLiteral("Language"), stored);
    ScriptedPrompter prompter;
    SelectLanguageDialog dialog(f.settings, f.captions, prompter);
    prompter.runModal(dialog);
    QListWidgetItem *current = dialog.languages()->currentItem();
    // An item counts only when it is both current and selected; otherwise the compared value is
    // empty.
    QCOMPARE(current && current->isSelected() ? current->text() : QString(), selected);
}

void tst_CaptionTable::languageChooserWithoutSelectionLogs()
{
    Fixture f;
    QVERIFY(f.languagesWritten);
    // With Czech stored, nothing is selected, so OK logs the error, rejects the dialog and leaves
    // the stored language as it was.
    f.settings.writeString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("Czech"));
    ScriptedPrompter prompter;
    SelectLanguageDialog dialog(f.settings, f.captions, prompter);
    prompter.dialogScripts[QStringLiteral("dlgSelectLanguage")] = [](QDialog &d) {
        static_cast<SelectLanguageDialog &>(d).btnOkClick();
    };
    QCOMPARE(prompter.runModal(dialog), int(QDialog::Rejected));
    QCOMPARE(f.home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tSelLang/btnOkClick")});
    QCOMPARE(f.settings.readString(QStringLiteral("General"), QStringLiteral("Language")), QStringLiteral("Czech"));
}

void tst_CaptionTable::addNewLanguageOpensTheTranslationPage()
{
    Fixture f;
    QVERIFY(f.languagesWritten);
    // Button1Click opens translate.html under the HomeSite folder through the prompter.
    f.settings.writeString(QStringLiteral("Options"), QStringLiteral("HomeSite"), QStringLiteral("http://127.0.0.1:8080/"));
    ScriptedPrompter prompter;
    SelectLanguageDialog dialog(f.settings, f.captions, prompter);
    dialog.Button1Click();
    QCOMPARE(prompter.opened, QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:8080/translate.html"))});
}

QTEST_MAIN(tst_CaptionTable)
#include "tst_CaptionTable.moc"
