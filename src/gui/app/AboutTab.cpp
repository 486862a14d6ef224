/*
 * Builds a centred column with the product name, version, home-page link, a beta note and a
 * bug-report link, plus hidden labels and a trace memo that other code fills through setters.
 * Clicks on either link are only passed on as signals; opening them is left to the owner.
 */
#include "gui/app/AboutTab.h"

#include "core/Named.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {
QLabel *label(const char *name, const QString &text, QWidget *parent)
{
    return named(new QLabel(text, parent), name);
}

QLabel *hiddenLabel(const char *name, QWidget *parent)
{
    // Hidden labels start at "0", so fileServerClientCount() gives 0 before anything is set.
    QLabel *l = label(name, QStringLiteral("0"), parent);
    l->setVisible(false);
    return l;
}

QLabel *link(const char *name, QWidget *parent)
{
    QLabel *l = label(name, QString(), parent);
    // Rich text with link interaction makes the anchor clickable by mouse and keyboard and raises
    // linkActivated.
    l->setTextFormat(Qt::RichText);
    l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    return l;
}
} // namespace

AboutTab::AboutTab(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TabSheet4"));

    QLabel *product = label("About_Product_Label", QStringLiteral("Velm's Cadenzo"), this);
    QFont big = product->font();
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    product->setFont(big);
    QLabel *version = label("About_Version_Label", QStringLiteral("v4.0 beta 9"), this);
    About_HomePage_Label = link("About_HomePage_Label", this);
    QLabel *beta = label("Label8",
                         QStringLiteral("This is a beta version, which means it may contain some bugs. If you detect "
                                        "any bug, we would really appreciate if you report it to:"),
                         this);
    beta->setWordWrap(true);
    QLabel *bugs = link("Label9", this);
    bugs->setText(QStringLiteral("<a href=\"mail\">%1</a>").arg(QString::fromLatin1(BugReportAddress)));

    LabelUsers = hiddenLabel("LabelUsersOnline", this);
    LabelFiles = hiddenLabel("LabelFilesOnline", this);
    LabelMegabytes = hiddenLabel("LabelMegabytesOnline", this);
    LabelClients = hiddenLabel("LabelFileServerClients", this);
    MemoTrace = new QPlainTextEdit(this);
    MemoTrace->setObjectName(QStringLiteral("MemoTrace"));
    MemoTrace->setReadOnly(true);
    // The memo keeps at most 5000 blocks and drops the oldest, so a long trace stays bounded.
    MemoTrace->setMaximumBlockCount(5000);
    MemoTrace->setVisible(false);

    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    // The casts give the braced list a single element type.
    for (QWidget *w : {static_cast<QWidget *>(product), static_cast<QWidget *>(version),
                       static_cast<QWidget *>(About_HomePage_Label)})
        layout->addWidget(w, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(beta);
    layout->addWidget(bugs, 0, Qt::AlignHCenter);
    // These widgets stay hidden, so they take no room in the column.
    for (QWidget *w : {LabelUsers, LabelFiles, LabelMegabytes, LabelClients})
        layout->addWidget(w);
    layout->addWidget(MemoTrace);
    layout->addStretch();

    // The signals carry no address; the owner reads homePageAddress().
    connect(About_HomePage_Label, &QLabel::linkActivated, this, &AboutTab::homePageClicked);
    connect(bugs, &QLabel::linkActivated, this, &AboutTab::bugAddressClicked);
}

void AboutTab::setHomePage(const QString &address)
{
    homePage_ = address;
    showHomePage();
}

void AboutTab::setHomePageLabel(const QString &label)
{
    homePageLabel_ = label;
    showHomePage();
}

void AboutTab::showHomePage()
{
    // The label is escaped, so markup in it shows as text. The href is the fixed word "home", and
    // the address appears only in the tool tip.
    About_HomePage_Label->setText(QStringLiteral("<a href=\"home\">%1</a>").arg(homePageLabel_.toHtmlEscaped()));
    About_HomePage_Label->setToolTip(homePage_);
}

void AboutTab::setOnlineTotals(const QString &users, const QString &files, const QString &megabytes)
{
    LabelUsers->setText(users);
    LabelFiles->setText(files);
    LabelMegabytes->setText(megabytes);
}

void AboutTab::setFileServerClientCount(int count) { LabelClients->setText(QString::number(count)); }

// The count is read back from the label's text; text that is not a number gives 0.
int AboutTab::fileServerClientCount() const { return LabelClients->text().toInt(); }

// Each call adds the text as a new block of its own.
void AboutTab::appendTrace(const QString &line) { MemoTrace->appendPlainText(line); }
