#pragma once

#include <QDialog>
#include <QTimer>

class QLabel;
class ScanProgress;
class TLocalSongs;

// Shows a running shared-folder scan: files seen so far and the folder being listed. The scan
// itself runs on a worker thread, so the windows keep painting; the dialog is modal and closes
// itself when the scan ends, so the caller goes on exactly as after a blocking scan.
class ScanProgressDialog : public QDialog
{
    Q_OBJECT

public:
    // Runs songs.Scan() on a worker thread behind the modal dialog and returns its result once
    // the scan has ended. `songs` must not be used elsewhere until then.
    // `filesSeen` is the text of the count, with %1 for the number.
    static bool runScan(TLocalSongs &songs, QWidget *parent, const QString &title = QString(),
                        const QString &filesSeen = QString());

protected:
    // A scan cannot be stopped half way: Escape and the close button do nothing until it ends.
    void reject() override;

private:
    ScanProgressDialog(const ScanProgress &progress, const QString &filesSeen, QWidget *parent);
    void refresh();
    void scanEnded();

    const ScanProgress &progress_;
    QString filesSeen_;
    QLabel *filesLabel_;
    QLabel *folderLabel_;
    QTimer refreshTimer_;
    bool ended_ = false;
};
