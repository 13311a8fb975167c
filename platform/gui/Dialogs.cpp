/*
 * Keeps the file dialog's state in dynamic properties of the QFileDialog, so every TPictureDialog
 * wrapping that dialog shares it. Execute pushes FilterIndex and FileName into the dialog before
 * showing it and reads the user's choice back afterwards. Process-wide hooks, held in
 * function-local statics, let tests replace both Execute and ShowMessage.
 */
#include "Dialogs.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <QVariant>

#include "BusyCursor.h"

namespace {

// Names of the dynamic properties that carry the dialog's state.
constexpr const char* kFileName = "halvorinFileName";
constexpr const char* kFilterIndex = "halvorinFilterIndex";

TPictureDialog::ExecuteHandler& ExecuteHook()
{
    static TPictureDialog::ExecuteHandler hook;
    return hook;
}

ShowMessageHandler& MessageHook()
{
    static ShowMessageHandler hook;
    return hook;
}

// Explicit lengths carry every byte across, embedded zero bytes included.
QString FromText(const UnicodeString& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
UnicodeString ToText(const QString& s)
{
    const QByteArray bytes = s.toUtf8();
    return UnicodeString(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

void TPictureDialog::SetFilter(const UnicodeString& filter)
{
    const QStringList parts = FromText(filter).split('|');
    QStringList entries;
    // Parts are taken in pairs, so a trailing description with no pattern is dropped: "A|*.a|B"
    // gives one entry.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString& pattern = parts[i + 1];
        // "Bitmaps (*.bmp)" with pattern *.bmp stays as it is, while "Bitmaps" becomes "Bitmaps
        // (*.bmp)".
        if (description.contains('(' + pattern + ')'))
            entries << description;
        else
            entries << description + " (" + pattern + ')';
    }
    dialog_->setNameFilters(entries);
}

bool TPictureDialog::Execute()
{
    // A test hook replaces the whole dialog, and the filter and file preselection below are
    // skipped.
    if (ExecuteHook()) return ExecuteHook()(*this);

    const QStringList entries = dialog_->nameFilters();
    if (!entries.isEmpty()) {
        // An out-of-range index shows the nearest entry without changing the stored index: 7 with
        // three entries shows the third.
        const int index = std::clamp(FilterIndex(), 1, static_cast<int>(entries.size()));
        dialog_->selectNameFilter(entries[index - 1]);
    }
    const QString name = FromText(FileName());
    if (!name.isEmpty()) {
        const QFileInfo info(name);
        // The stored name's folder is opened with its file name preselected.
        dialog_->setDirectory(info.absolutePath());
        dialog_->selectFile(info.fileName());
    }
    if (dialog_->exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog_->selectedFiles();
    // An accepted dialog without a selection counts as a cancel and leaves FileName as it was.
    if (chosen.isEmpty()) return false;
    SetFileName(ToText(chosen.front()));
    const qsizetype entry = dialog_->nameFilters().indexOf(dialog_->selectedNameFilter());
    // A selected filter not found among the entries leaves FilterIndex unchanged.
    if (entry >= 0) SetFilterIndex(static_cast<int>(entry) + 1);
    return true;
}

UnicodeString TPictureDialog::FileName() const { return ToText(dialog_->property(kFileName).toString()); }

void TPictureDialog::SetFileName(const UnicodeString& name) { dialog_->setProperty(kFileName, FromText(name)); }

int TPictureDialog::FilterIndex() const
{
    const QVariant v = dialog_->property(kFilterIndex);
    return v.isValid() ? v.toInt() : 1;
}

void TPictureDialog::SetFilterIndex(int index) { dialog_->setProperty(kFilterIndex, index); }

TPictureDialog::ExecuteHandler TPictureDialog::SetExecuteHandler(ExecuteHandler handler)
{
    return std::exchange(ExecuteHook(), std::move(handler));
}

void ShowMessage(const UnicodeString& text)
{
    // Set before the hook check, so a test hook runs under the same cursor as the real box.
    TArrowCursor arrow;
    if (MessageHook()) {
        MessageHook()(text);
        return;
    }
    // Parented to the active window so the box sits over it; with no active window it is
    // top-level.
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), FromText(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

ShowMessageHandler SetShowMessageHandler(ShowMessageHandler handler)
{
    return std::exchange(MessageHook(), std::move(handler));
}
