#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;

// The "About" tab: product, version, home page and bug-report address, and the hidden parts
// other subsystems write to: the three on-line totals, the count of clients connected to the
// own file server, and the trace memo.
class AboutTab : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *BugReportAddress = "cadenzo-bugs@example.org";

    explicit AboutTab(QWidget *parent = nullptr);

    // The home page's link shows a readable label; the address is its tool tip.
    void setHomePage(const QString &address);
    void setHomePageLabel(const QString &label);
    QString homePageAddress() const { return homePage_; }
    // Hidden: users, shared files and shared megabytes on line.
    void setOnlineTotals(const QString &users, const QString &files, const QString &megabytes);
    // Hidden: clients connected to the own file server.
    void setFileServerClientCount(int count);
    int fileServerClientCount() const;
    // Hidden trace: received search answers, file-server commands, download starts.
    void appendTrace(const QString &line);
    QPlainTextEdit *trace() const { return MemoTrace; }

Q_SIGNALS:
    void homePageClicked();   // About_HomePage_Label
    void bugAddressClicked(); // Label9

private:
    void showHomePage();

    QString homePage_;
    QString homePageLabel_ = QStringLiteral("Velm's Cadenzo home page");
    QLabel *About_HomePage_Label;
    QLabel *LabelUsers, *LabelFiles, *LabelMegabytes;
    QLabel *LabelClients;
    QPlainTextEdit *MemoTrace;
};
