// The service list: refresh, the kind filter, sorting and the item click.
#include "frmHelmdesk.h"
#include "frmNTComputers.h"
#include "window_look.h"

#include <ntsys/qtui.h>

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>

namespace helmdesk {

namespace {

// The list compares the texts it shows, without regard to letter case.
class ServiceListItem : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Columns compare as text whatever they hold, so "10" sorts before "9". An item outside a list
    // has no sort column and compares by column 0.
    bool operator<(const QTreeWidgetItem& other) const override {
        int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
    }
};

// The table reaches further than the list shows: column 7 is read for the path and column 8 for
// the popup.
constexpr int shown_columns = 6;

QString qt_text(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

} // namespace

// Row and column count from 1. A missing table or place gives an empty Variant, so callers need no
// bounds check.
Variant frmHelmdesk::cell(int row, int column) const {
    const VariantArray* data = mvarData.array();
    const Variant* value = data ? data->at({row, column}) : nullptr;
    return value ? *value : Variant();
}

// Coded columns are turned into words by their caption, whatever their position.
QString frmHelmdesk::cell_text(int row, int column, const QString& caption) const {
    Variant value = cell(row, column);
    // "Start Type" and "START TYPE" choose the same converter; a caption outside the four below
    // shows the cell's own text.
    QString key = caption.toUpper();
    using Word = std::u16string (GenericService::*)(std::int32_t) const;
    Word word = key == "START TYPE"      ? &GenericService::StartTypeStr
                : key == "CURRENT"       ? &GenericService::CurrentStateStr
                : key == "ERROR CONTROL" ? &GenericService::ErrCtrlStr
                : key == "SERVICE TYPE"  ? &GenericService::ServiceTypeStr
                                         : nullptr;
    if (!word)
        return qt_text(value.to_text());
    // A coded cell that does not read as a number is shown blank.
    auto code = value.to_long();
    return code ? qt_text((mobjService.*word)(*code)) : QString();
}

// Rebuilds the list from a new query. Headers come before rows because add_rows takes its column
// count and captions from them. The earlier selection is not kept: the top item is selected at the
// end.
void frmHelmdesk::Refresh() {
    lstvwServices->clear();
    lstvwServices->setColumnCount(0);
    lblData->setText(QString());
    // Without a table the row count is 0 and both copies are empty, which leaves the list with
    // neither columns nor rows.
    mobjTable = mobjService.GetServiceStatus().object_as<ObjectData>();
    mlngRows = mobjTable ? mobjTable->DataRows() : 0;
    mvarColumns = mobjTable ? mobjTable->ColumnArray() : Variant();
    mvarData = mobjTable ? mobjTable->DataArray() : Variant();
    add_headers();
    add_rows();
    std::u16string computer = mobjService.ComputerName();
    lblComputerName->setText(computer.empty() ? QString("(Local)") : qt_text(computer));
    // The label sizes itself to its text at once; the next resize centres it with its caption again.
    autosize_labels();
    place(lblComputerName, m_layout.lblComputerName);
    // False only during the constructor's first refresh; after that the new rows take the order
    // last chosen.
    if (m_sorting)
        lstvwServices->sortItems(m_sort_key,
                                 mlngSortDirection == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    select_first_item();
}

void frmHelmdesk::add_headers() {
    const VariantArray* columns = mvarColumns.array();
    // A table without rows gets no headers either, so the column count stays at the 0 set by
    // Refresh.
    if (!columns || mlngRows < 1)
        return;
    QStringList captions;
    // Entry {c, 1} holds the caption and {c, 2} the relative width. The first missing caption ends
    // the row: a table with four columns gets four headers.
    for (int c = 1; c <= shown_columns && columns->at({c, 1}); ++c)
        captions << qt_text(columns->at({c, 1})->to_text());
    lstvwServices->setHeaderLabels(captions);
    apply_column_widths();
}

void frmHelmdesk::apply_column_widths() {
    const VariantArray* columns = mvarColumns.array();
    // PositionControls can run before the first Refresh, when there is no column table yet.
    if (!columns)
        return;
    std::vector<double> relative;
    for (int c = 1; c <= lstvwServices->columnCount(); ++c) {
        const Variant* width = columns->at({c, 2});
        // A missing width counts as 0 instead of being skipped, so that later widths stay with
        // their own columns.
        relative.push_back(width ? width->to_double().value_or(0) : 0);
    }
    int list_width = ntsys::ui::pixels_to_twips_x(lstvwServices->width());
    std::vector<int> widths = column_widths(list_width, relative);
    for (int c = 0; c < static_cast<int>(widths.size()); ++c)
        lstvwServices->header()->resizeSection(c, ntsys::ui::twips_to_pixels_x(widths[c]));
}

void frmHelmdesk::add_rows() {
    QStringList captions;
    for (int c = 0; c < lstvwServices->columnCount(); ++c)
        captions << lstvwServices->headerItem()->text(c);
    QList<QTreeWidgetItem*> items;
    for (int r = 1; r <= mlngRows; ++r) {
        // The derived item is what makes sortItems() ignore letter case.
        auto* item = new ServiceListItem();
        // The first column is shown as it is; cell_text decodes from the second on, with table
        // column c going to item column c - 1.
        item->setText(0, qt_text(cell(r, 1).to_text()));
        for (int c = 2; c <= static_cast<int>(captions.size()); ++c)
            item->setText(c - 1, cell_text(r, c, captions[c - 1]));
        // Sorting moves items away from table order, so each item carries its table row: the top
        // item may well be row 17.
        item->setData(0, Qt::UserRole, r);
        items << item;
    }
    lstvwServices->addTopLevelItems(items);
}

void frmHelmdesk::select_first_item() {
    if (QTreeWidgetItem* first = lstvwServices->topLevelItem(0)) {
        lstvwServices->setCurrentItem(first);
        first->setSelected(true);
    }
}

// Gives the 1-based table row for cell(), not the position in the list; nothing selected gives no
// row.
std::optional<int> frmHelmdesk::selected_row() const {
    QList<QTreeWidgetItem*> selected = lstvwServices->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    bool ok = false;
    int row = selected.first()->data(0, Qt::UserRole).toInt(&ok);
    return ok ? std::optional<int>(row) : std::nullopt;
}

void frmHelmdesk::show_selected_path() {
    std::optional<int> row = selected_row();
    lblData->setText(row ? qt_text(cell(*row, 7).to_text()) : QString());
}

// Column and sorting flag are kept for Refresh; the direction is kept by the caller in
// mlngSortDirection.
void frmHelmdesk::lstvwServices_sort(int key, Qt::SortOrder order) {
    m_sort_key = key;
    m_sorting = true;
    lstvwServices->header()->setSortIndicatorShown(true);
    lstvwServices->sortItems(key, order);
}

void frmHelmdesk::lstvwServices_ColumnClick(int position) {
    // The direction flips on every click, also on a different column: after column 1 descending, a
    // click on column 2 sorts it ascending.
    mlngSortDirection = mlngSortDirection == 0 ? 1 : 0;
    lstvwServices_sort(position - 1, mlngSortDirection == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void frmHelmdesk::lstvwServices_ItemClick(QTreeWidgetItem* item) {
    // Clicking the item already selected changes no selection, so the path is written here as
    // well.
    lblData->setText(QString());
    bool ok = false;
    int row = item->data(0, Qt::UserRole).toInt(&ok);
    if (ok)
        lblData->setText(qt_text(cell(row, 7).to_text()));
}

void frmHelmdesk::optServiceType_Click(int index) {
    // Indexed by button: All, Drivers, Regular. The first value is the other two combined: 0x0B |
    // 0x30 = 0x3B.
    const std::int32_t kinds[3] = {0x3B, 0x0B, 0x30};
    if (index >= 0 && index < 3)
        mobjService.ServiceType(kinds[index]);
    Refresh();
}

// The dialog answers through IsCancelled and ComputerName; its close box leaves the last answer.
void frmHelmdesk::mnuFileSelectComputer_Click() {
    {
        frmNTComputers dialog(*this, *this);
        dialog.exec();
    }
    if (!mblnCancelled) {
        mobjService.ComputerName(mstrDialogAnswer);
        Refresh();
    }
}

} // namespace helmdesk
