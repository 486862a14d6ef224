/*
 * Shows one WebDownload in a small tool window that stays on top. The download's progressed signal
 * refreshes the byte count, the length, the bar and the title. Its finished signal shows the final
 * state and swaps Cancel for Ok. A three-second timer fills in the rate and the time left, using
 * the number of ticks as the elapsed time. Both buttons, and closing the window, only cancel the
 * download. The window is deleted when the download object is destroyed, and download_ is a
 * QPointer, so any handler that runs after that sees null and returns.
 */
#include "gui/websearch/DownloadFileWindow.h"

#include "core/ErrorLog.h"
#include "ui/Language.h"
#include "websearch/WebDownload.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Language texts of the window.
enum { QueuedText = 4, HtmlText = 5, FailedText = 9, BytesReceivedText = 11, KbpsText = 12, FileLengthText = 13,
       TimeLeftText = 14, CancelText = 16 };
}

DownloadFileWindow::DownloadFileWindow(WebDownload &download, const Language &language, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), download_(&download), language_(language)
{
    setObjectName(QStringLiteral("frmDownloadFile"));
    // Closing never deletes the window; it goes only through the destroyed connection below.
    setAttribute(Qt::WA_DeleteOnClose, false);
    ProgressBar1 = new QProgressBar;
    ProgressBar1->setRange(0, 100);
    Status = new QLabel;
    Status->setObjectName(QStringLiteral("Status"));
    Status->setWordWrap(true);
    InfoLabel = new QLabel(QStringLiteral("0"));
    lblFileLength = new QLabel;
    lblKPS = new QLabel;
    lblTimeLeft = new QLabel;
    Button1 = new QPushButton(QStringLiteral("Ok"));
    Button1->hide();
    Button2 = new QPushButton(language.Translate(CancelText));

    auto *fields = new QFormLayout;
    fields->addRow(language.Translate(BytesReceivedText), InfoLabel);
    fields->addRow(language.Translate(FileLengthText), lblFileLength);
    fields->addRow(language.Translate(KbpsText), lblKPS);
    fields->addRow(language.Translate(TimeLeftText), lblTimeLeft);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(ProgressBar1);
    layout->addWidget(Status);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    setFixedWidth(360);

    // Ok, which replaces Cancel once the download ends, also calls cancel; the window itself still
    // leaves only when the download object is destroyed.
    connect(Button1, &QPushButton::clicked, &download, &WebDownload::cancel);
    connect(Button2, &QPushButton::clicked, &download, &WebDownload::cancel);
    connect(&download, &WebDownload::progressed, this, &DownloadFileWindow::showProgress);
    connect(&download, &WebDownload::finished, this, &DownloadFileWindow::showEnd);
    // deleteLater defers the deletion until control returns to the event loop, so the window is
    // not deleted in the middle of handling a signal.
    connect(&download, &QObject::destroyed, this, &QObject::deleteLater);
    // The 3000 ms interval must match the factor of 3 in Timer1Timer; change both together.
    Timer1.setInterval(3000);
    connect(&Timer1, &QTimer::timeout, this, &DownloadFileWindow::Timer1Timer);
    Timer1.start();
    if (download.state() == WebDownload::State::Queued)
        Status->setText(language.Translate(QueuedText));
    // The first fill happens at once, so a download that is already under way shows its counts
    // before its next progressed signal.
    showProgress();
}

void DownloadFileWindow::showProgress()
{
    guarded("DownloadFile/HttpCli1DocData", [&] {
        if (!download_)
            return;
        // Clears the queued text once bytes start arriving.
        if (download_->state() == WebDownload::State::Receiving)
            Status->clear();
        InfoLabel->setText(QString::number(download_->BytesReceived()));
        // An unknown or zero length leaves the label as it was.
        if (download_->FileLength() > 0)
            lblFileLength->setText(QString::number(download_->FileLength()));
        // The bar is capped at 100, while the title shows the uncapped percent.
        ProgressBar1->setValue(std::min(download_->percent(), 100));
        setWindowTitle(QStringLiteral("%1% %2").arg(download_->percent()).arg(download_->DisplayName()));
    });
}

void DownloadFileWindow::showEnd()
{
    // A last refresh shows the final counts; stopping the timer freezes the rate and time-left
    // labels at the last tick.
    showProgress();
    Timer1.stop();
    // Any other end state leaves the status text unchanged.
    if (download_->state() == WebDownload::State::HtmlAnswer)
        Status->setText(language_.Translate(HtmlText));
    else if (download_->state() == WebDownload::State::Failed)
        Status->setText(language_.Translate(FailedText));
    Button2->hide();
    Button1->show();
}

void DownloadFileWindow::Timer1Timer()
{
    guarded("DownloadFile/Timer1Timer", [&] {
        if (!download_)
            return;
        ++Ticks;
        // Ticks count from construction, so queued time is included; for example, the fifth tick
        // gives 15 seconds, and the rate is the bytes received over 15 seconds.
        const int elapsed = Ticks * 3;
        lblKPS->setText(WebDownload::rateText(download_->BytesReceived(), elapsed));
        // The label's current text is passed in too, so the new text can depend on what was shown
        // last.
        lblTimeLeft->setText(WebDownload::timeLeftText(download_->FileLength(), download_->BytesReceived(), elapsed,
                                                       lblTimeLeft->text()));
    });
}

void DownloadFileWindow::closeEvent(QCloseEvent *event)
{
    // Closing only asks the download to cancel; the close itself is refused below.
    guarded("DownloadFile/FormCloseQuery", [&] {
        if (download_)
            download_->cancel();
    });
    // The window goes with its download.
    event->ignore();
}
