/*
 * Runs a library scan on a worker thread while a modal dialog shows the file count and current
 * folder, which a timer reads every 100 ms from a shared ScanProgress. runScan owns the whole
 * sequence: it attaches the progress object, starts the worker, keeps the dialog up until the
 * worker's finished signal arrives, then detaches the progress and returns the scan's result.
 */
#include "gui/library/ScanProgressDialog.h"

#include "library/LocalSongs.h"
#include "library/ScanProgress.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

namespace {
constexpr int kRefreshMs = 100;
constexpr int kFolderWidth = 420;
} // namespace

ScanProgressDialog::ScanProgressDialog(const ScanProgress &progress, const QString &filesSeen, QWidget *parent)
    : QDialog(parent), progress_(progress),
      filesSeen_(filesSeen.isEmpty() ? QStringLiteral("Files seen: %1") : filesSeen), filesLabel_(new QLabel(this)),
      folderLabel_(new QLabel(this))
{
    setModal(true);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(filesLabel_);
    layout->addWidget(folderLabel_);
    folderLabel_->setMinimumWidth(kFolderWidth);
    folderLabel_->setTextFormat(Qt::PlainText);
    refreshTimer_.setInterval(kRefreshMs);
    connect(&refreshTimer_, &QTimer::timeout, this, &ScanProgressDialog::refresh);
    refreshTimer_.start();
    refresh();
}

bool ScanProgressDialog::runScan(TLocalSongs &songs, QWidget *parent, const QString &title, const QString &filesSeen)
{
    ScanProgress progress;
    songs.setProgress(&progress);
    bool result = false;
    ScanProgressDialog dialog(progress, filesSeen, parent);
    dialog.setWindowTitle(title.isEmpty() ? QStringLiteral("Cadenzo") : title);
    // result is written by the worker and read only after the final wait below, so the two threads
    // do not touch it at once.
    const std::unique_ptr<QThread> worker(QThread::create([&songs, &result] { result = songs.Scan(); }));
    connect(worker.get(), &QThread::finished, &dialog, &ScanProgressDialog::scanEnded);
    worker->start();
    while (!dialog.ended_ && !worker->isFinished()) {
        dialog.exec();
        // While the application quits every event loop returns at once, and the end of the
        // scan is never delivered: wait on the worker instead of spinning.
        if (!dialog.ended_)
            worker->wait(QDeadlineTimer(kRefreshMs));
    }
    // The QThread must not be destroyed while it runs, and songs must not keep a pointer to the
    // stack progress object past this function.
    worker->wait();
    songs.setProgress(nullptr);
    return result;
}

void ScanProgressDialog::reject()
{
    if (ended_)
        QDialog::reject();
}

void ScanProgressDialog::refresh()
{
    // For example, "Files seen: %1" with 250 files reads "Files seen: 250".
    filesLabel_->setText(filesSeen_.arg(progress_.filesSeen()));
    folderLabel_->setText(fontMetrics().elidedText(progress_.currentFolder(), Qt::ElideMiddle,
                                                   kFolderWidth));
}

void ScanProgressDialog::scanEnded()
{
    ended_ = true;
    refreshTimer_.stop();
    // One last refresh shows the final count before accept() ends the exec() loop in runScan.
    refresh();
    accept();
}
