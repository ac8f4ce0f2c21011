/*
 * Fills, reads and selects in drop-down lists, held in a QComboBox, and in list views, held in a
 * QTreeWidget whose top-level items serve as the rows. Each call finds the control and casts its
 * widget; a missing id or another kind of control yields -1 for an index, 0 for a count or number,
 * and an empty text. The caller's 64-bit data is attached to the entry itself and so moves with it
 * when others are inserted before it. Rows and columns count from 0.
 */
#include "Platform/Ui/Dialog.h"

#include "Platform/Ui/DialogImpl.h"

#include <QComboBox>
#include <QTreeWidget>

// Drop-down lists and report-style list views.

// --- drop-down lists ---

int Dialog::ComboAddString(int id, const std::string& text)
{
    ControlState* control = m_impl->Find(id);
    auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr;
    if (!combo) {
        return -1;
    }
    int index = combo->count();
    // Sorted lists are kept in order by the place of insertion, ignoring case, with equal texts
    // behind the older ones: "beta" added to "Beta", "delta" gets index 1. Indexes handed out
    // earlier may shift by one.
    if (control->tmpl.style & CtlStyle::kSort) {
        const QString value = Q(text);
        index = 0;
        while (index < combo->count() &&
               QString::compare(combo->itemText(index), value, Qt::CaseInsensitive) <= 0) {
            ++index;
        }
    }
    // Qt makes the first entry of an empty list current and signals it; the flag covers that
    // change and its undoing below.
    m_impl->settingValue = true;
    combo->insertItem(index, Q(text));
    if (combo->count() == 1) {
        combo->setCurrentIndex(-1); // a new list has no selection
    }
    m_impl->settingValue = false;
    return index;
}

void Dialog::ComboClear(int id)
{
    ControlState* control = m_impl->Find(id);
    if (auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr) {
        combo->clear();
    }
}

int Dialog::ComboCount(int id) const
{
    ControlState* control = m_impl->Find(id);
    auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr;
    return combo ? combo->count() : 0;
}

void Dialog::ComboSetCurSel(int id, int index)
{
    ControlState* control = m_impl->Find(id);
    if (auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr) {
        // An index out of range clears the selection instead of leaving the old one.
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    }
}

int Dialog::ComboGetCurSel(int id) const
{
    ControlState* control = m_impl->Find(id);
    auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr;
    return combo ? combo->currentIndex() : -1;
}

std::string Dialog::ComboGetText(int id, int index) const
{
    ControlState* control = m_impl->Find(id);
    auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr;
    return combo && index >= 0 && index < combo->count() ? S(combo->itemText(index)) : std::string();
}

int Dialog::ComboFindString(int id, const std::string& text) const
{
    ControlState* control = m_impl->Find(id);
    auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr;
    // Matches the whole text of an entry, not its beginning; -1 when there is none.
    return combo ? combo->findText(Q(text), Qt::MatchExactly) : -1;
}

void Dialog::ComboSetItemData(int id, int index, int64_t data)
{
    ControlState* control = m_impl->Find(id);
    auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr;
    if (combo && index >= 0 && index < combo->count()) {
        // Stored as qlonglong, so the full 64 bits survive; an index out of range is ignored.
        combo->setItemData(index, QVariant::fromValue<qlonglong>(data));
    }
}

int64_t Dialog::ComboGetItemData(int id, int index) const
{
    ControlState* control = m_impl->Find(id);
    auto* combo = control ? qobject_cast<QComboBox*>(control->widget) : nullptr;
    // An entry that was given no data reads as 0, the same as one whose data is 0.
    return combo && index >= 0 && index < combo->count() ? combo->itemData(index).toLongLong() : 0;
}

// --- list views ---

namespace {

QTreeWidget* ListOf(ControlState* control)
{
    return control ? qobject_cast<QTreeWidget*>(control->widget) : nullptr;
}

} // namespace

void Dialog::ListInsertColumn(int id, int column, const std::string& title, int widthPixels)
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (!list) {
        return;
    }
    // A single column with an empty title stands for a list without columns, so the first real
    // column takes its place instead of being added beside it. ListColumnCount applies the same
    // rule.
    const int count =
        list->columnCount() == 1 && list->headerItem()->text(0).isEmpty() ? 0 : list->columnCount();
    // A column past the end is appended: 9 in a list of three columns becomes 3.
    column = std::clamp(column, 0, count);
    QStringList titles;
    std::vector<int> widths;
    for (int i = 0; i < count; ++i) {
        titles << list->headerItem()->text(i);
        widths.push_back(list->columnWidth(i));
    }
    titles.insert(column, Q(title));
    // Titles and widths are gathered in step, so that both can be set again once the list has one
    // column more.
    widths.insert(widths.begin() + column, widthPixels);
    list->setColumnCount(count + 1);
    list->setHeaderLabels(titles);
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        // Runs from right to left so that no cell is overwritten before it is copied: with three
        // old columns and column 1, cell 2 goes to 3, then 1 to 2, and 1 is blanked. Just the text
        // moves; the row data stays with column 0, where ListGetRowData looks for it.
        for (int i = count; i > column; --i) {
            item->setText(i, item->text(i - 1));
        }
        item->setText(column, QString());
    }
    for (int i = 0; i <= count; ++i) {
        // Widths come last, when the new column exists to take one.
        list->setColumnWidth(i, widths[static_cast<size_t>(i)]);
    }
}

int Dialog::ListColumnCount(int id) const
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (!list) {
        return 0;
    }
    return list->columnCount() == 1 && list->headerItem()->text(0).isEmpty() ? 0 : list->columnCount();
}

int Dialog::ListClientWidth(int id) const
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    // The frame is taken off on both sides, a vertical scroll bar is not: 200 pixels with a frame
    // of 1 give 198.
    return list ? list->width() - 2 * list->frameWidth() : 0;
}

int Dialog::ListInsertRow(int id, int row, const std::string& text)
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (!list) {
        return -1;
    }
    // A row below 0 or past the end means append; the caller learns the real row from the return
    // value.
    if (row < 0 || row > list->topLevelItemCount()) {
        row = list->topLevelItemCount();
    }
    auto* item = new QTreeWidgetItem();
    item->setText(0, Q(text));
    // The list owns the item from here on and deletes it with the row.
    list->insertTopLevelItem(row, item);
    return row;
}

void Dialog::ListSetCell(int id, int row, int column, const std::string& text)
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (list && row >= 0 && row < list->topLevelItemCount() && column >= 0) {
        list->topLevelItem(row)->setText(column, Q(text));
    }
}

std::string Dialog::ListGetCell(int id, int row, int column) const
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (list && row >= 0 && row < list->topLevelItemCount() && column >= 0) {
        return S(list->topLevelItem(row)->text(column));
    }
    return {};
}

int Dialog::ListRowCount(int id) const
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    return list ? list->topLevelItemCount() : 0;
}

void Dialog::ListDeleteAllRows(int id)
{
    if (QTreeWidget* list = ListOf(m_impl->Find(id))) {
        // Removes the rows with their data; the columns and their titles stay.
        list->clear();
    }
}

void Dialog::ListSetSelection(int id, int row)
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (!list) {
        return;
    }
    if (row >= 0 && row < list->topLevelItemCount()) {
        list->setCurrentItem(list->topLevelItem(row));
    } else {
        // Qt keeps its current item when the selection is cleared, which is why ListGetSelection
        // asks for the selected items instead.
        list->clearSelection();
    }
}

int Dialog::ListGetSelection(int id) const
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (!list) {
        return -1;
    }
    const auto selected = list->selectedItems();
    // When several rows are selected, the first that Qt lists is reported.
    return selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.front());
}

void Dialog::ListSetRowData(int id, int row, int64_t data)
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (list && row >= 0 && row < list->topLevelItemCount()) {
        // Kept under UserRole in the first column, apart from the text shown there, so ListSetCell
        // does not disturb it.
        list->topLevelItem(row)->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(data));
    }
}

int64_t Dialog::ListGetRowData(int id, int row) const
{
    QTreeWidget* list = ListOf(m_impl->Find(id));
    if (list && row >= 0 && row < list->topLevelItemCount()) {
        // A row that never got data gives 0, as does a row that does not exist.
        return list->topLevelItem(row)->data(0, Qt::UserRole).toLongLong();
    }
    return 0;
}
