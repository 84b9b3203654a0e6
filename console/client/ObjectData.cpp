#include "ObjectData.h"

#include <exception>

namespace helmdesk {

namespace {

// A store outside the sized table stores nothing; no reader depends on hearing of it.
void store(VariantArray& table, std::int32_t first, std::int32_t second, const Variant& value) {
    if (Variant* cell = table.at({first, second}))
        *cell = value;
}

} // namespace

Variant ObjectData::Item(std::int32_t xlngRow, std::int32_t xlngCol) const {
    const Variant* cell = mvarData.at({xlngRow, xlngCol});
    return cell ? *cell : Variant();
}

void ObjectData::Initialize(std::int32_t xlngNumCols, std::int32_t xlngNumRows) {
    if (xlngNumCols < 1 || xlngNumRows < 1)
        return;
    mlngDataCols = xlngNumCols;
    mlngDataRows = xlngNumRows;
    try {
        VariantArray data({{1, mlngDataRows}, {1, mlngDataCols}});
        VariantArray columns({{1, mlngDataCols}, {1, 2}});
        mvarData = std::move(data);
        mvarColumns = std::move(columns);
    } catch (const std::exception&) {
        // Out of memory: the counts stay as set and the old tables stay; every access is bounds-checked.
    }
}

Variant ObjectData::DataArray() const {
    return Variant(mvarData);
}

Variant ObjectData::ColumnArray() const {
    return Variant(mvarColumns);
}

void ObjectData::AddColumnItem(std::int32_t column, std::int32_t attribute, const Variant& value) {
    store(mvarColumns, column, attribute, value);
}

void ObjectData::AddDataItem(std::int32_t row, std::int32_t column, const Variant& value) {
    store(mvarData, row, column, value);
}

} // namespace helmdesk
