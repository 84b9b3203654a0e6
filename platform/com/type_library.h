// The COM objects of a loaded type library: one ITypeLib and an ITypeInfo per type, which share
// the library's reference count so that no reference cycle keeps them alive.
#pragma once

#include "com/type_library_data.h"

#include <ntsys/com_object.h>

#include <deque>
#include <memory>
#include <optional>

namespace ntsys::com {

class TypeLibrary;

// What kind of type an ITypeInfo describes, the size of its virtual table and what it derives from.
struct TypeShape {
    TYPEKIND kind = TKIND_DISPATCH;
    int slots = 0;                // Slots of the virtual table, inherited ones included.
    std::optional<HREFTYPE> base; // The interface it derives from.
};

class TypeInfo final : public ITypeInfo {
  public:
    TypeInfo(TypeLibrary& library, UINT index, const TypeData& data, const TypeShape& shape);

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override;
    HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override;
    HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override;
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override;
    HRESULT GetImplTypeFlags(UINT index, INT_PTR* pImplTypeFlags) override;
    HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override;
    HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
    HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                             BSTR* pBstrHelpFile) override;
    HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
    HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
    void ReleaseTypeAttr(TYPEATTR*) override {}
    void ReleaseFuncDesc(FUNCDESC*) override {}

    const TypeData& data() const { return m_data; }

  private:
    TYPEDESC* describe(const ValueType& type, bool out_pointer);
    const MemberData* member_with_id(MEMBERID memid) const;

    TypeLibrary& m_library;                     // The library that owns this object.
    UINT m_index;                               // This type's index in the library.
    const TypeData& m_data;                     // The type as read, owned by the library.
    std::optional<HREFTYPE> m_base;             // For an interface, the one it derives from.
    TYPEATTR m_attributes{};                    // What GetTypeAttr hands out.
    std::vector<FUNCDESC> m_functions;          // One per member, in slot order.
    std::deque<TYPEDESC> m_type_nodes;          // Storage of the type chains the descriptions point to.
    std::deque<std::vector<ELEMDESC>> m_params; // Storage of each function's parameter descriptions.
};

class TypeLibrary final : public ComObject<TypeLibrary, ITypeLib> {
  public:
    // The new library starts with one reference, which the caller owns.
    static TypeLibrary* create(LibraryData data);

    bool answers(REFIID riid) const { return riid == IID_ITypeLib; }
    UINT GetTypeInfoCount() override;
    HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override;
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override;
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override;
    HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) override;
    HRESULT GetDocumentation(int index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                             BSTR* pBstrHelpFile) override;
    void ReleaseTLibAttr(TLIBATTR*) override {}

    const LibraryData& data() const { return m_data; }
    // The index of the interface with this name, or -1.
    int interface_index(const std::u16string& name) const;
    // The type a reference names: one of the library's, or IUnknown or IDispatch.
    HRESULT referenced_type(HREFTYPE reference, ITypeInfo** ppTInfo);

  private:
    friend ComObject;
    explicit TypeLibrary(LibraryData data);
    ~TypeLibrary() = default;

    LibraryData m_data;                             // The library as read.
    TLIBATTR m_attributes{};                        // What GetLibAttr hands out.
    std::vector<std::unique_ptr<TypeInfo>> m_infos; // One per type, by index.
    std::unique_ptr<TypeInfo> m_unknown;            // IUnknown, the base of IDispatch.
    std::unique_ptr<TypeInfo> m_dispatch;           // IDispatch, the base of every dual interface.
};

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b);

} // namespace ntsys::com
