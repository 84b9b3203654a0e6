// The result table: a sized grid of variants with a caption and relative width per column.
#pragma once

#include "variant.h"

namespace helmdesk {

class ObjectData : public VariantObject {
  public:
    // A copy of data cell (row, column); empty for a cell outside the table.
    Variant Item(std::int32_t xlngRow, std::int32_t xlngCol) const;
    // Sizes and empties both tables; a count below 1 leaves the object as it was.
    void Initialize(std::int32_t xlngNumCols, std::int32_t xlngNumRows);
    // Copies of the whole tables: (row, column) and (column, attribute), 1-based.
    Variant DataArray() const;
    Variant ColumnArray() const;
    std::int32_t DataRows() const { return mlngDataRows; }
    std::int32_t DataCols() const { return mlngDataCols; }

    // Producer side: attribute 1 is the caption, 2 the relative width.
    void AddColumnItem(std::int32_t column, std::int32_t attribute, const Variant& value);
    void AddDataItem(std::int32_t row, std::int32_t column, const Variant& value);

  private:
    std::int32_t mlngDataRows = 0; // Row count; 0 until sized.
    std::int32_t mlngDataCols = 0; // Column count; 0 until sized.
    VariantArray mvarData;         // Cells by (row, column); no bounds until sized.
    VariantArray mvarColumns;      // Caption and width by (column, attribute); no bounds until sized.
};

} // namespace helmdesk
