// The report and the control operations of the console's service client.
#include "GenericService.h"
#include "ScHandle.h"

#include <ntsys/kernel.h>
#include <ntsys/text.h>

#include <ansi_string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace helmdesk {

namespace {

// Captions and relative widths of the report's eleven columns; the list shows the first six.
struct ReportColumn {
    const char16_t* caption;
    Variant width;
};

const ReportColumn report_columns[] = {
    {u"Display Name", 0.26},
    {u"Service Name", 0.12},
    {u"Current", 0.07},
    {u"Service Type", 0.12},
    {u"Start Type", 0.09},
    {u"Error Control", 0.2},
    {u"Path", std::int16_t(0)},
    {u"Controls Accepted", std::int16_t(0)},
    {u"LoadOrder Group", std::int16_t(0)},
    {u"Tag ID", std::int16_t(0)},
    {u"Dependencies", std::int16_t(0)},
};
// Must equal the number of entries in report_columns and of cells in AddServiceRow, which follow
// the same order.
constexpr std::int32_t report_column_count = 11;

std::string ansi(const std::u16string& text) {
    return ntsys::to_utf8(text);
}

// Columns count from 1. For each, item 1 is the caption and item 2 the relative width.
void store_columns(ObjectData& table) {
    std::int32_t column = 1;
    for (const auto& entry : report_columns) {
        table.AddColumnItem(column, 1, Variant(entry.caption));
        table.AddColumnItem(column, 2, entry.width);
        ++column;
    }
}

// The configuration record of an open service, zero-filled when it cannot be read. The buffer
// keeps the texts the record points to.
std::vector<unsigned char> read_configuration(SC_HANDLE service) {
    unsigned char probe[1] = {};
    DWORD needed = 0;
    // With a size of 0 this call is meant to fail; it only reports in needed how many bytes the
    // record and its texts take.
    QueryServiceConfigA(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(probe), 0, &needed);
    // Never smaller than the fixed record, so the caller can copy one out even when measuring
    // failed and needed is 0.
    std::vector<unsigned char> buffer(std::max<std::size_t>(needed, sizeof(QUERY_SERVICE_CONFIGA)), 0);
    if (needed > 0 && !QueryServiceConfigA(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data()),
                                           needed, &needed))
        std::fill(buffer.begin(), buffer.end(), 0);
    return buffer;
}

} // namespace

std::u16string GenericService::StringFromAnsiPointer(const char* pointer) {
    return ::StringFromAnsiPointer(pointer);
}

// A service that can't be opened or read still gets its row: the state and names come from the
// enumeration, while the configuration cells show zeros and empty texts.
void GenericService::AddServiceRow(ObjectData& table, std::int32_t row, const ENUM_SERVICE_STATUSA& record,
                                   SC_HANDLE manager) {
    std::u16string name = StringFromAnsiPointer(record.lpServiceName);
    std::vector<unsigned char> buffer(sizeof(QUERY_SERVICE_CONFIGA), 0);
    if (ScHandle service(OpenServiceA(manager, ansi(name).c_str(), SERVICE_ALL_ACCESS)); service)
        buffer = read_configuration(service.get());
    QUERY_SERVICE_CONFIGA config;
    // Copies only the fixed part. Its text pointers still lead into buffer, which therefore has to
    // live until the cells are built.
    CopyMemory(&config, buffer.data(), sizeof config);

    const SERVICE_STATUS& status = record.ServiceStatus;
    const Variant cells[report_column_count] = {
        StringFromAnsiPointer(record.lpDisplayName),
        name,
        std::int32_t(status.dwCurrentState),
        std::int32_t(status.dwServiceType),
        std::int32_t(config.dwStartType),
        std::int32_t(config.dwErrorControl),
        StringFromAnsiPointer(config.lpBinaryPathName),
        std::int32_t(status.dwControlsAccepted),
        StringFromAnsiPointer(config.lpLoadOrderGroup),
        std::int32_t(config.dwTagId),
        StringFromAnsiPointer(config.lpDependencies),
    };
    for (std::int32_t column = 1; column <= report_column_count; ++column)
        table.AddDataItem(row, column, cells[column - 1]);
}

// Measures, reads, then builds a table with one row per service. Each early return hands out the
// table of the last successful report, or no object if there was none.
Variant GenericService::GetServiceStatus() {
    ScHandle manager = open_manager(mstrComputerName);
    if (!manager)
        return ResultTable();

    // Measure with every kind, so the buffer is never smaller than the chosen kind needs.
    DWORD needed = 0, returned = 0, resume = 0;
    // Failing with ERROR_MORE_DATA is the expected outcome of a call without a buffer. Success
    // means there is nothing to list, and another error means the list can't be read.
    if (EnumServicesStatusA(manager.get(), SERVICE_DRIVER | SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0,
                            &needed, &returned, &resume) ||
        GetLastError() != ERROR_MORE_DATA)
        return ResultTable();

    std::vector<unsigned char> buffer(needed);
    // The resume position is both input and output; zero makes the second call list from the
    // beginning.
    resume = 0;
    returned = 0;
    auto* records = reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data());
    if (!EnumServicesStatusA(manager.get(), DWORD(mlngServiceType), SERVICE_STATE_ALL, records, needed,
                             &needed, &returned, &resume) ||
        returned == 0)
        return ResultTable();

    // Replaced only once the list has been read, and with a new object, so a table handed out
    // earlier keeps its rows.
    mobjServices = std::make_shared<ObjectData>();
    mobjServices->Initialize(report_column_count, std::int32_t(returned));
    store_columns(*mobjServices);
    for (DWORD i = 0; i < returned; ++i) {
        ENUM_SERVICE_STATUSA record;
        // The record's name pointers lead into buffer, which must stay unchanged until the last
        // row is added. Rows count from 1, so record 0 fills row 1.
        CopyMemory(&record, buffer.data() + i * sizeof record, sizeof record);
        AddServiceRow(*mobjServices, std::int32_t(i + 1), record, manager.get());
    }
    return ResultTable();
}

} // namespace helmdesk
