/*
 * Turns a parsed LibraryData into COM objects that answer ITypeLib and ITypeInfo calls from
 * structures built once, at construction. TypeLibrary takes the data over, then builds a TypeInfo
 * for each type plus two for IUnknown and IDispatch; these keep references into the data, so it
 * must not change afterwards. Callers go from the library to a type by index, GUID or reference,
 * and from a type to its members by index, id or name. Attributes and function descriptions are
 * handed out as pointers into the objects, while the type lookups add a reference to the library's
 * one count.
 */
#include "com/type_library.h"

#include <ntsys/com_ptr.h>

namespace ntsys::com {

// Folds only a to z, by subtracting 32 (97 becomes 65), so other characters must match exactly and
// the locale plays no part. The length test comes first because the loop indexes b by a's length.
bool equal_ignoring_case(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i] >= u'a' && a[i] <= u'z' ? a[i] - 32 : a[i];
        char16_t y = b[i] >= u'a' && b[i] <= u'z' ? b[i] - 32 : b[i];
        if (x != y)
            return false;
    }
    return true;
}

namespace {

// The wrapper gives the BSTR up through release(), so whoever receives the text has to free it.
BSTR allocate_text(const std::u16string& text) {
    return Bstr(text).release();
}

// A type of the library's text: every interface there is dual, derived from IDispatch.
TypeShape shape_of(const TypeData& data) {
    if (data.kind != TKIND_INTERFACE)
        return {data.kind, 0, std::nullopt};
    // An interface of the text is presented as TKIND_DISPATCH. With 3 members it has 7 + 3 = 10
    // slots; the count holds because the parser insists that member slots run on from 7 without
    // gaps.
    return {TKIND_DISPATCH, first_dispatch_slot + static_cast<int>(data.members.size()), dispatch_reference};
}

// The runtime's own descriptions of the two bases, by name and identity; their members are not listed.
const TypeData& unknown_data() {
    // Static because the TypeInfo built on it in each library keeps a reference to it rather than
    // a copy.
    static const TypeData data{TKIND_INTERFACE, u"IUnknown", IID_IUnknown, 0, {}, {}, {}};
    return data;
}

const TypeData& dispatch_data() {
    static const TypeData data{TKIND_INTERFACE, u"IDispatch", IID_IDispatch, 0, {}, {}, {}};
    return data;
}

} // namespace

// ---- TypeInfo ---------------------------------------------------------------------------------

TypeInfo::TypeInfo(TypeLibrary& library, UINT index, const TypeData& data, const TypeShape& shape)
    : m_library(library), m_index(index), m_data(data), m_base(shape.base) {
    m_attributes.guid = data.guid;
    m_attributes.lcid = library.data().lcid;
    // The kind comes from the shape, not from data.kind, which stays TKIND_INTERFACE for what
    // callers see as TKIND_DISPATCH.
    m_attributes.typekind = shape.kind;
    m_attributes.cFuncs = static_cast<WORD>(data.members.size());
    // A class counts its default interface and an interface its base; IUnknown, having neither,
    // gets 0.
    m_attributes.cImplTypes = data.kind == TKIND_COCLASS || shape.base ? 1 : 0;
    m_attributes.cbSizeVft = static_cast<WORD>(shape.slots * sizeof(void*));
    m_attributes.wTypeFlags = data.flags;
    m_attributes.wMajorVerNum = library.data().major;
    m_attributes.wMinorVerNum = library.data().minor;
    for (const MemberData& member : data.members) {
        std::vector<ELEMDESC>& params = m_params.emplace_back();
        // Only the outermost node is copied into the ELEMDESC; its inner links keep pointing into
        // m_type_nodes.
        for (const ParamData& param : member.params)
            params.push_back({*describe(param.type, false), {nullptr, PARAMFLAG_FIN}});
        // The function itself returns an HRESULT, so a result becomes one more parameter at the
        // end. A property get in slot 7 with no parameters and result i4 ends up with cParams 1,
        // the type VT_PTR to VT_I4, and oVft 56 where pointers take 8 bytes.
        if (member.result)
            params.push_back(
                {*describe(*member.result, true), {nullptr, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}});
        FUNCDESC function{};
        function.memid = member.id;
        function.funckind = FUNC_PUREVIRTUAL;
        function.invkind = member.kind;
        function.callconv = CC_CDECL;
        function.cParams = static_cast<SHORT>(params.size());
        function.oVft = static_cast<SHORT>(member.slot * sizeof(void*));
        function.elemdescFunc.tdesc.vt = VT_HRESULT;
        // Taken after the last push_back, since growing the list could move its elements and leave
        // this pointer dangling.
        function.lprgelemdescParam = params.data();
        m_functions.push_back(function);
    }
}

// A by-reference or out parameter is VT_PTR to its type; an array is VT_SAFEARRAY of its base.
TYPEDESC* TypeInfo::describe(const ValueType& type, bool out_pointer) {
    // The chain is built from the inside out, each node pointing to the one before. The parameter
    // type *bstr[] gives VT_BSTR, then VT_SAFEARRAY, then VT_PTR, and the VT_PTR node is returned.
    // A deque holds the nodes because adding at its end leaves the addresses of earlier ones
    // valid.
    TYPEDESC* node = &m_type_nodes.emplace_back(TYPEDESC{nullptr, type.base});
    if (type.array)
        node = &m_type_nodes.emplace_back(TYPEDESC{node, VT_SAFEARRAY});
    if (type.by_reference || out_pointer)
        node = &m_type_nodes.emplace_back(TYPEDESC{node, VT_PTR});
    return node;
}

// A property get and put may share an id; the one declared first is then returned.
const MemberData* TypeInfo::member_with_id(MEMBERID memid) const {
    for (const MemberData& member : m_data.members) {
        if (member.id == memid)
            return &member;
    }
    return nullptr;
}

HRESULT TypeInfo::QueryInterface(REFIID riid, void** ppvObject) {
    return give_interface<ITypeInfo>(this, riid, riid == IID_ITypeInfo, ppvObject);
}

// The library counts the references to it and to its type infos alike.
ULONG TypeInfo::AddRef() {
    return m_library.AddRef();
}
// The last release made through a type info can end the library and this object with it, so
// nothing may touch the members after this call.
ULONG TypeInfo::Release() {
    return m_library.Release();
}

// The pointer leads into this object, not to a copy: ReleaseTypeAttr does nothing, and the
// attributes last as long as the library does.
HRESULT TypeInfo::GetTypeAttr(TYPEATTR** ppTypeAttr) {
    if (!ppTypeAttr)
        return E_INVALIDARG;
    *ppTypeAttr = &m_attributes;
    return S_OK;
}

// The index counts members from 0 in declaration order, so the member in slot 7 has index 0. The
// result points into m_functions, which therefore must not grow after construction.
HRESULT TypeInfo::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) {
    if (!ppFuncDesc)
        return E_INVALIDARG;
    if (index >= m_functions.size())
        return TYPE_E_ELEMENTNOTFOUND;
    *ppFuncDesc = &m_functions[index];
    return S_OK;
}

// Gives the member's name first, then its parameters' names until cMaxNames is reached. With two
// parameters and room for 2, the caller gets the member and the first parameter; with room for 0
// it gets S_OK and a count of 0.
HRESULT TypeInfo::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) {
    if (!rgBstrNames || !pcNames)
        return E_INVALIDARG;
    const MemberData* member = member_with_id(memid);
    if (!member)
        return TYPE_E_ELEMENTNOTFOUND;
    UINT count = 0;
    if (count < cMaxNames)
        rgBstrNames[count++] = allocate_text(member->name);
    for (size_t i = 0; i < member->params.size() && count < cMaxNames; ++i)
        rgBstrNames[count++] = allocate_text(member->params[i].name);
    *pcNames = count;
    return S_OK;
}

// An interface answers index 0 with its base, a class with its default interface. IUnknown has
// neither and refuses index 0 too.
HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) {
    if (!pRefType)
        return E_INVALIDARG;
    if (m_base && index == 0) {
        *pRefType = *m_base;
        return S_OK;
    }
    if (m_data.kind != TKIND_COCLASS || index != 0)
        return TYPE_E_ELEMENTNOTFOUND;
    // A reference to one of the library's own types is simply its index, which referenced_type
    // later passes on to GetTypeInfo.
    int found = m_library.interface_index(m_data.default_interface);
    if (found < 0)
        return TYPE_E_ELEMENTNOTFOUND;
    *pRefType = static_cast<HREFTYPE>(found);
    return S_OK;
}

HRESULT TypeInfo::GetImplTypeFlags(UINT index, INT_PTR* pImplTypeFlags) {
    if (!pImplTypeFlags)
        return E_INVALIDARG;
    if (m_base && index == 0) {
        *pImplTypeFlags = 0;
        return S_OK;
    }
    if (m_data.kind != TKIND_COCLASS || index != 0)
        return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = IMPLTYPEFLAG_FDEFAULT;
    return S_OK;
}

// The first name selects the member, the others its parameters, whose ids are their positions. For
// a method with parameters x and y, the names {method, y} give {its id, 1}.
HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) {
    if (!rgszNames || !pMemId || cNames == 0)
        return E_INVALIDARG;
    // Preset so that names which are not found stay marked when the others succeed; the result is
    // then DISP_E_UNKNOWNNAME, with the ids that were found still filled in.
    for (UINT i = 0; i < cNames; ++i)
        pMemId[i] = DISPID_UNKNOWN;
    const MemberData* member = nullptr;
    for (const MemberData& candidate : m_data.members) {
        if (rgszNames[0] && equal_ignoring_case(candidate.name, rgszNames[0])) {
            member = &candidate;
            break;
        }
    }
    if (!member)
        return DISP_E_UNKNOWNNAME;
    pMemId[0] = member->id;
    HRESULT result = S_OK;
    for (UINT i = 1; i < cNames; ++i) {
        for (size_t p = 0; p < member->params.size(); ++p) {
            if (rgszNames[i] && equal_ignoring_case(member->params[p].name, rgszNames[i]))
                pMemId[i] = static_cast<MEMBERID>(p);
        }
        if (pMemId[i] == DISPID_UNKNOWN)
            result = DISP_E_UNKNOWNNAME;
    }
    return result;
}

// Passes this object as the type info, so DispInvoke has to work from the descriptions; calling
// back into this method would recurse without end.
HRESULT TypeInfo::Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    return DispInvoke(pvInstance, this, memid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                   DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
    const std::u16string* name = &m_data.name;
    const std::u16string* help = &m_data.help;
    static const std::u16string none;
    // MEMBERID_NIL asks about the type itself. Members carry no help text, so for them the doc
    // string comes back null.
    if (memid != MEMBERID_NIL) {
        const MemberData* member = member_with_id(memid);
        if (!member)
            return TYPE_E_ELEMENTNOTFOUND;
        name = &member->name;
        help = &none;
    }
    if (pBstrName)
        *pBstrName = allocate_text(*name);
    if (pBstrDocString)
        *pBstrDocString = help->empty() ? nullptr : allocate_text(*help);
    if (pdwHelpContext)
        *pdwHelpContext = 0;
    if (pBstrHelpFile)
        *pBstrHelpFile = nullptr;
    return S_OK;
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) {
    return m_library.referenced_type(hRefType, ppTInfo);
}

// For the two built-in bases the index is their reference constant, which GetRefTypeInfo resolves
// but GetTypeInfo refuses.
HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
    if (ppTLib) {
        m_library.AddRef();
        *ppTLib = &m_library;
    }
    if (pIndex)
        *pIndex = m_index;
    return S_OK;
}

// ---- TypeLibrary ------------------------------------------------------------------------------

TypeLibrary* TypeLibrary::create(LibraryData data) {
    return new TypeLibrary(std::move(data));
}

// The body reads m_data, as the parameter has been moved from. Each TypeInfo constructor also
// calls data() on this library and keeps a reference to its element of m_data.types, so the vector
// must be complete before the loop and never be resized later.
TypeLibrary::TypeLibrary(LibraryData data) : m_data(std::move(data)) {
    m_attributes.guid = m_data.guid;
    m_attributes.lcid = m_data.lcid;
    m_attributes.syskind = SYS_WIN64;
    m_attributes.wMajorVerNum = m_data.major;
    m_attributes.wMinorVerNum = m_data.minor;
    for (UINT i = 0; i < m_data.types.size(); ++i)
        m_infos.push_back(std::make_unique<TypeInfo>(*this, i, m_data.types[i], shape_of(m_data.types[i])));
    m_unknown = std::make_unique<TypeInfo>(*this, unknown_reference, unknown_data(),
                                           TypeShape{TKIND_INTERFACE, unknown_slots, std::nullopt});
    m_dispatch =
        std::make_unique<TypeInfo>(*this, dispatch_reference, dispatch_data(),
                                   TypeShape{TKIND_INTERFACE, first_dispatch_slot, unknown_reference});
}

// The two reserved constants are tested first, and what remains is an ordinary index: 2 means the
// third type, 0x7FFF0001 means IDispatch.
HRESULT TypeLibrary::referenced_type(HREFTYPE reference, ITypeInfo** ppTInfo) {
    TypeInfo* base = reference == unknown_reference    ? m_unknown.get()
                     : reference == dispatch_reference ? m_dispatch.get()
                                                       : nullptr;
    if (!base)
        return GetTypeInfo(reference, ppTInfo);
    if (!ppTInfo)
        return E_INVALIDARG;
    AddRef();
    *ppTInfo = base;
    return S_OK;
}

// Compares names exactly, case included, unlike the lookup of member names in GetIDsOfNames.
int TypeLibrary::interface_index(const std::u16string& name) const {
    for (size_t i = 0; i < m_data.types.size(); ++i) {
        if (m_data.types[i].kind == TKIND_INTERFACE && m_data.types[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

UINT TypeLibrary::GetTypeInfoCount() {
    return static_cast<UINT>(m_infos.size());
}

HRESULT TypeLibrary::GetTypeInfo(UINT index, ITypeInfo** ppTInfo) {
    if (!ppTInfo)
        return E_INVALIDARG;
    if (index >= m_infos.size())
        return TYPE_E_ELEMENTNOTFOUND;
    AddRef();
    *ppTInfo = m_infos[index].get();
    return S_OK;
}

HRESULT TypeLibrary::GetTypeInfoType(UINT index, TYPEKIND* pTKind) {
    if (!pTKind)
        return E_INVALIDARG;
    if (index >= m_infos.size())
        return TYPE_E_ELEMENTNOTFOUND;
    TYPEATTR* attributes = nullptr;
    m_infos[index]->GetTypeAttr(&attributes);
    *pTKind = attributes->typekind;
    return S_OK;
}

// Searches the library's own types only, so the GUIDs of IUnknown and IDispatch are not found
// unless the text declares them.
HRESULT TypeLibrary::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) {
    for (UINT i = 0; i < m_data.types.size(); ++i) {
        if (m_data.types[i].guid == guid)
            return GetTypeInfo(i, ppTinfo);
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeLibrary::GetLibAttr(TLIBATTR** ppTLibAttr) {
    if (!ppTLibAttr)
        return E_INVALIDARG;
    *ppTLibAttr = &m_attributes;
    return S_OK;
}

HRESULT TypeLibrary::GetDocumentation(int index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                      BSTR* pBstrHelpFile) {
    // Index -1 stands for the library itself; other indexes are answered by the type's own
    // GetDocumentation.
    if (index == -1) {
        if (pBstrName)
            *pBstrName = allocate_text(m_data.name);
        if (pBstrDocString)
            *pBstrDocString = m_data.help.empty() ? nullptr : allocate_text(m_data.help);
        if (pdwHelpContext)
            *pdwHelpContext = 0;
        if (pBstrHelpFile)
            *pBstrHelpFile = nullptr;
        return S_OK;
    }
    if (index < 0 || static_cast<size_t>(index) >= m_infos.size())
        return TYPE_E_ELEMENTNOTFOUND;
    return m_infos[index]->GetDocumentation(MEMBERID_NIL, pBstrName, pBstrDocString, pdwHelpContext,
                                            pBstrHelpFile);
}

} // namespace ntsys::com
