/*
 * Checks that CaptionTable writes the text of a numbered caption into every registered control and
 * SelectLanguageDialog drives it. Controls are registered with a caption id, or with a setter for
 * tagged controls. UpdateCaptions then reads General/Language from the settings, loads that
 * language and rewrites every control still alive. A language without a file logs an error and
 * changes nothing. The dialog lists the languages, preselects the stored one, and on OK stores the
 * choice, loads it and updates captions. ScriptedPrompter runs the dialog through a script keyed
 * by its object name.
 */
#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include "core/IniSettings.h"
#include "ui/CaptionTable.h"
#include "ui/Language.h"
#include "ui/SelectLanguageDialog.h"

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
    // English is written in the one-line layout ("N. text" followed by a blank line) and German in
    // the two-line layout (the key line, then the text). This exercises both layouts, and German
    // has no entry for 135.
    static void writeLanguages(const TestHome &home)
    {
        QVERIFY(writeFile(home.file(QStringLiteral("Language/English.txt")),
                          "15. OK\n\n16. Cancel\n\n37. Nick Name:\n\n74. Chat\n\n110. User Settings (login info):\n\n"
                          "126. Select Language\n\n134. Logging in to the server...\n\n135. Logged in.\n\n"));
        QVERIFY(writeFile(home.file(QStringLiteral("Language/German.txt")),
                          "15.\nOK\n16.\nAbbrechen\n37.\nSpitzname:\n74.\nPlaudern\n110.\nBenutzer:\n126.\nSprache wählen\n"
                          "134.\nAnmeldung...\n"));
    }
};

void tst_CaptionTable::updateCaptionsSetsEveryRegisteredControl()
{
    TestHome home;
    writeLanguages(home);
    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    Language language(home.file(QStringLiteral("Language")));
    CaptionTable captions(settings, language);

    QTabWidget tabs;
    tabs.addTab(new QWidget, QStringLiteral("x"));
    QGroupBox group;
    QPushButton button;
    QTreeWidget list;
    list.setColumnCount(2);
    QStandardItemModel model(0, 2);
    QLabel status;
    // Tab 0 gets id 74, the group title 110, the button 16, column 1 of the tree and column 0 of
    // the model 37. The label is registered only with a setter for its tag.
    captions.addTab(&tabs, 0, 74);
    captions.addTitle(&group, 110);
    captions.addText(&button, 16);
    captions.addColumn(&list, 1, 37);
    captions.addColumn(&model, 0, 37);
    captions.addTagged(&status, [&](const QString &text) { status.setText(text); });
    // Set after registering; the label's tag is still 0, so UpdateCaptions leaves this text as it
    // is.
    status.setText(QStringLiteral("no id"));

    // The language is picked only by the settings value, which UpdateCaptions reads each time it
    // runs.
    settings.writeString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("German"));
    captions.UpdateCaptions();
    QCOMPARE(tabs.tabText(0), QStringLiteral("Plaudern"));
    QCOMPARE(group.title(), QStringLiteral("Benutzer:"));
    QCOMPARE(button.text(), QStringLiteral("Abbrechen"));
    // "Spitzname:" becomes "Spitzname" in both column headers, so column captions lose their
    // trailing colon while the group title keeps its colon.
    QCOMPARE(list.headerItem()->text(1), QStringLiteral("Spitzname"));
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Spitzname"));
    QCOMPARE(status.text(), QStringLiteral("no id")); // Tag 0: left alone

    // With tag 134 set, the next update passes that caption to the label's setter. Switching back
    // to English rewrites every registered control again.
    CaptionTable::setTag(&status, 134);
    settings.writeString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("English"));
    captions.UpdateCaptions();
    QCOMPARE(status.text(), QStringLiteral("Logging in to the server..."));
    QCOMPARE(tabs.tabText(0), QStringLiteral("Chat"));
    QVERIFY(home.errorLogLines().isEmpty());
}

// Klingon has no file. The button keeps its own text, ampersand included, and exactly one error
// line naming UpdateCaptions is logged.
void tst_CaptionTable::missingLanguageFileChangesNoCaption()
{
    TestHome home;
    writeLanguages(home);
    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    Language language(home.file(QStringLiteral("Language")));
    CaptionTable captions(settings, language);
    QPushButton button(QStringLiteral("&Change"));
    captions.addText(&button, 16);
    settings.writeString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("Klingon"));
    captions.UpdateCaptions();
    QCOMPARE(button.text(), QStringLiteral("&Change"));
    QCOMPARE(home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tUpdateCaptions")});
}

// No language is stored here, so captions come from English. The button is deleted after
// registering, and the update must skip it without a crash or log line while still setting the
// label.
void tst_CaptionTable::destroyedControlsAreSkipped()
{
    TestHome home;
    writeLanguages(home);
    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    Language language(home.file(QStringLiteral("Language")));
    CaptionTable captions(settings, language);
    auto *gone = new QPushButton;
    captions.addText(gone, 15);
    QLabel kept;
    captions.addText(&kept, 15);
    delete gone;
    captions.UpdateCaptions();
    QCOMPARE(kept.text(), QStringLiteral("OK"));
    QVERIFY(home.errorLogLines().isEmpty());
}

// The chooser's object name is the key its script is stored under in dialogScripts, so the name is
// checked first.
void tst_CaptionTable::languageChooserOkStoresLoadsAndUpdates()
{
    TestHome home;
    writeLanguages(home);
    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    Language language(home.file(QStringLiteral("Language")));
    CaptionTable captions(settings, language);
    ScriptedPrompter prompter;
    SelectLanguageDialog dialog(settings, captions, prompter);
    QCOMPARE(dialog.objectName(), QStringLiteral("dlgSelectLanguage"));
    QStringList items;
    for (int i = 0; i < dialog.languages()->count(); ++i)
        items << dialog.languages()->item(i)->text();
    // The dialog offers five names even though only two files exist in this home, so the list does
    // not follow from the files written here.
    QCOMPARE(items, (QStringList{QStringLiteral("Czech"), QStringLiteral("English"), QStringLiteral("German"),
                                 QStringLiteral("Norwegian"), QStringLiteral("Swedish")}));

    // The script selects German and clicks OK. runModal then returns Accepted, and the setting,
    // the loaded language and the dialog's own captions (title id 126) all change.
    prompter.dialogScripts[QStringLiteral("dlgSelectLanguage")] = [](QDialog &d) {
        auto &chooser = static_cast<SelectLanguageDialog &>(d);
        chooser.languages()->setCurrentItem(chooser.languages()->findItems(QStringLiteral("German"), Qt::MatchExactly).first());
        QTest::mouseClick(chooser.okButton(), Qt::LeftButton);
    };
    QCOMPARE(prompter.runModal(dialog), int(QDialog::Accepted));
    QCOMPARE(settings.readString(QStringLiteral("General"), QStringLiteral("Language")), QStringLiteral("German"));
    QCOMPARE(language.LanguageName(), QStringLiteral("German"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Sprache wählen"));
    QCOMPARE(dialog.okButton()->text(), QStringLiteral("OK"));
    QVERIFY(home.errorLogLines().isEmpty());
}

// The language stored before the dialog opens decides which item it preselects. With nothing
// stored, English is chosen; a stored German ends with no item selected.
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
    TestHome home;
    writeLanguages(home);
    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    if (!stored.isEmpty())
        settings.writeString(QStringLiteral("General"), QStringLiteral("Language"), stored);
    Language language(home.file(QStringLiteral("Language")));
    CaptionTable captions(settings, language);
    ScriptedPrompter prompter;
    SelectLanguageDialog dialog(settings, captions, prompter);
    prompter.runModal(dialog);
    QListWidgetItem *current = dialog.languages()->currentItem();
    // A current item can exist without being selected, so only one that is both current and
    // selected counts.
    QCOMPARE(current && current->isSelected() ? current->text() : QString(), selected);
}

// btnOkClick is called directly while nothing is selected. The dialog is rejected, logs
// SelLang/btnOkClick, and the stored Czech stays as it was.
void tst_CaptionTable::languageChooserWithoutSelectionLogs()
{
    TestHome home;
    writeLanguages(home);
    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    settings.writeString(QStringLiteral("General"), QStringLiteral("Language"), QStringLiteral("Czech"));
    Language language(home.file(QStringLiteral("Language")));
    CaptionTable captions(settings, language);
    ScriptedPrompter prompter;
    SelectLanguageDialog dialog(settings, captions, prompter);
    prompter.dialogScripts[QStringLiteral("dlgSelectLanguage")] = [](QDialog &d) {
        static_cast<SelectLanguageDialog &>(d).btnOkClick();
    };
    QCOMPARE(prompter.runModal(dialog), int(QDialog::Rejected));
    QCOMPARE(home.errorLogLines(), QStringList{QStringLiteral("Error in function:\tSelLang/btnOkClick")});
    QCOMPARE(settings.readString(QStringLiteral("General"), QStringLiteral("Language")), QStringLiteral("Czech"));
}

// Button1Click joins "translate.html" to the Options/HomeSite setting and hands the URL to the
// prompter, whose opened list shows exactly one URL.
void tst_CaptionTable::addNewLanguageOpensTheTranslationPage()
{
    TestHome home;
    writeLanguages(home);
    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    settings.writeString(QStringLiteral("Options"), QStringLiteral("HomeSite"), QStringLiteral("http://127.0.0.1:8080/"));
    Language language(home.file(QStringLiteral("Language")));
    CaptionTable captions(settings, language);
    ScriptedPrompter prompter;
    SelectLanguageDialog dialog(settings, captions, prompter);
    dialog.Button1Click();
    QCOMPARE(prompter.opened, QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:8080/translate.html"))});
}

QTEST_MAIN(tst_CaptionTable)
#include "tst_CaptionTable.moc"
