// SAFEARRAY: a descriptor with its bounds, the element type kept just before it, and the elements.
#include "com/element_type.h"

#include <cstdlib>
#include <cstring>
#include <limits>

using ntsys::com::clear_element;
using ntsys::com::copy_element;
using ntsys::com::element_size;

namespace {

// Sits in front of every descriptor this runtime allocates; keeps the alignment of the descriptor.
struct alignas(16) DescriptorPrefix {
    VARTYPE vt;
};

// Steps back one prefix from the descriptor, so it works only on a descriptor that
// allocate_descriptor made; other memory has no element type in front of it.
DescriptorPrefix* prefix_of(SAFEARRAY* psa) {
    return reinterpret_cast<DescriptorPrefix*>(psa) - 1;
}

// The bounds are stored rightmost dimension first: dimension d (1 = leftmost) is at cDims - d.
SAFEARRAYBOUND& bound_of(SAFEARRAY* psa, UINT dimension) {
    // With two dimensions, dimension 1 is at index 1 and dimension 2 at index 0. The dimension
    // must lie between 1 and cDims, and cDims must be set before the first call.
    return *(
        reinterpret_cast<SAFEARRAYBOUND*>(reinterpret_cast<char*>(psa) + offsetof(SAFEARRAY, rgsabound)) +
        (psa->cDims - dimension));
}

// These flags only describe the array to its users; clearing and copying go by the VARTYPE in the
// prefix.
USHORT features_for(VARTYPE vt) {
    switch (vt) {
    case VT_BSTR:
        return FADF_BSTR;
    case VT_UNKNOWN:
        return FADF_UNKNOWN;
    case VT_DISPATCH:
        return FADF_DISPATCH;
    case VT_VARIANT:
        return FADF_VARIANT;
    default:
        return 0;
    }
}

SAFEARRAY* allocate_descriptor(VARTYPE vt, UINT dims) {
    // SAFEARRAY has room for one bound itself, so three dimensions need two more, and one or none
    // needs no extra space.
    size_t bounds = dims > 1 ? dims - 1 : 0;
    size_t size = sizeof(DescriptorPrefix) + sizeof(SAFEARRAY) + bounds * sizeof(SAFEARRAYBOUND);
    // Zeroed memory starts the array with no locks and a null pvData, the state that stands for an
    // array without elements.
    auto* prefix = static_cast<DescriptorPrefix*>(std::calloc(1, size));
    if (!prefix)
        return nullptr;
    prefix->vt = vt;
    auto* psa = reinterpret_cast<SAFEARRAY*>(prefix + 1);
    psa->cDims = static_cast<USHORT>(dims);
    psa->fFeatures = features_for(vt);
    psa->cbElements = element_size(vt);
    return psa;
}

void free_descriptor(SAFEARRAY* psa) {
    // The allocation began at the prefix, so that address, not the descriptor's, goes back to
    // free.
    std::free(prefix_of(psa));
}

// Number of elements, or SIZE_MAX when the count overflows.
size_t element_count(SAFEARRAY* psa) {
    if (psa->cDims == 0)
        return 0;
    size_t count = 1;
    for (UINT d = 1; d <= psa->cDims; ++d) {
        size_t n = bound_of(psa, d).cElements;
        // The division tests the product before it is formed, because a wrapped product could pass
        // for a small count. A dimension of zero elements skips the test, which would divide by
        // zero, and makes the count zero.
        if (n != 0 && count > std::numeric_limits<size_t>::max() / n)
            return std::numeric_limits<size_t>::max();
        count *= n;
    }
    return count;
}

VARTYPE vartype_of(SAFEARRAY* psa) {
    return prefix_of(psa)->vt;
}

// Releases what the elements hold but leaves the storage and the descriptor for the caller to
// free.
void clear_all(SAFEARRAY* psa) {
    if (!psa->pvData)
        return;
    size_t count = element_count(psa);
    auto* data = static_cast<char*>(psa->pvData);
    for (size_t i = 0; i < count; ++i)
        clear_element(vartype_of(psa), data + i * psa->cbElements);
}

// The element's address; DISP_E_BADINDEX when an index lies outside its dimension.
HRESULT locate(SAFEARRAY* psa, const LONG* indices, void** element) {
    if (!psa || !indices || !element)
        return E_INVALIDARG;
    if (psa->cDims == 0 || !psa->pvData)
        return DISP_E_BADINDEX;
    // The leftmost index varies fastest. For 3 by 4 elements with lower bounds of 1, indices 3 and
    // 2 give positions 2 and 1 with strides 1 and 3, so the offset is 2 + 1 * 3 = 5 elements.
    size_t offset = 0;
    size_t stride = 1;
    for (UINT d = 1; d <= psa->cDims; ++d) {
        const SAFEARRAYBOUND& bound = bound_of(psa, d);
        // The subtraction is done in 64 bits because the distance may not fit a LONG: index
        // 2000000000 above lower bound -2000000000 is position 4000000000.
        long long position = static_cast<long long>(indices[d - 1]) - bound.lLbound;
        if (position < 0 || position >= static_cast<long long>(bound.cElements))
            return DISP_E_BADINDEX;
        offset += static_cast<size_t>(position) * stride;
        stride *= bound.cElements;
    }
    *element = static_cast<char*>(psa->pvData) + offset * psa->cbElements;
    return S_OK;
}

} // namespace

extern "C" {

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    // A type without an element size cannot be stored, and a size of zero would also break the
    // division below. The descriptor keeps its dimension count in a USHORT, hence the limit of
    // 0xFFFF.
    if (element_size(vt) == 0 || (cDims > 0 && !rgsabound) || cDims > 0xFFFF)
        return nullptr;
    SAFEARRAY* psa = allocate_descriptor(vt, cDims);
    if (!psa)
        return nullptr;
    for (UINT d = 1; d <= cDims; ++d)
        bound_of(psa, d) = rgsabound[d - 1];
    size_t count = element_count(psa);
    // Both the element count and its size in bytes must fit a size_t; otherwise the array is
    // refused before its storage is allocated.
    if (count == std::numeric_limits<size_t>::max() ||
        count > std::numeric_limits<size_t>::max() / psa->cbElements) {
        free_descriptor(psa);
        return nullptr;
    }
    if (count > 0) {
        // Elements start as zero bytes, so the first SafeArrayPutElement or a destroy finds no
        // stray pointers to release.
        psa->pvData = std::calloc(count, psa->cbElements);
        if (!psa->pvData) {
            free_descriptor(psa);
            return nullptr;
        }
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa)
        return S_OK;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    // The elements go first: clearing needs their storage, the bounds and the type in the prefix.
    clear_all(psa);
    std::free(psa->pvData);
    free_descriptor(psa);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
    return psa ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
    return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt)
        return E_INVALIDARG;
    *pvt = vartype_of(psa);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound)
        return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    *plLbound = bound_of(psa, nDim).lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    // Lower bound 1 with 5 elements gives 5; an empty dimension gives one less than its lower
    // bound.
    const SAFEARRAYBOUND& bound = bound_of(psa, nDim);
    *plUbound = static_cast<LONG>(static_cast<long long>(bound.lLbound) + bound.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
    return locate(psa, rgIndices, ppvData);
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    void* element = nullptr;
    if (HRESULT hr = locate(psa, rgIndices, &element); FAILED(hr))
        return hr;
    if (!pv)
        return E_INVALIDARG;
    // The caller gets a copy, written over whatever pv pointed at without clearing it first.
    return copy_element(vartype_of(psa), pv, element);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    void* element = nullptr;
    if (HRESULT hr = locate(psa, rgIndices, &element); FAILED(hr))
        return hr;
    VARTYPE vt = vartype_of(psa);
    // A BSTR element is given as the text itself, every other as a pointer to the value.
    const void* source = vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH ? &pv : pv;
    // For the three pointer types pv is itself the value, so null can be stored; for the rest
    // there would be nothing to read.
    if (!pv && vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH)
        return E_INVALIDARG;
    alignas(VARIANT) unsigned char fresh[sizeof(VARIANT)];
    // The new value is copied before the old one is cleared, so a failed copy leaves the element
    // as it was.
    if (HRESULT hr = copy_element(vt, fresh, source); FAILED(hr))
        return hr;
    clear_element(vt, element);
    // The bytes move into the array together with what they own, so fresh must not be cleared
    // afterwards.
    std::memcpy(element, fresh, psa->cbElements);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return S_OK;
    SAFEARRAY* copy = allocate_descriptor(vartype_of(psa), psa->cDims);
    if (!copy)
        return E_OUTOFMEMORY;
    for (UINT d = 1; d <= psa->cDims; ++d)
        bound_of(copy, d) = bound_of(psa, d);
    size_t count = psa->pvData ? element_count(psa) : 0;
    if (count > 0) {
        copy->pvData = std::calloc(count, copy->cbElements);
        if (!copy->pvData) {
            free_descriptor(copy);
            return E_OUTOFMEMORY;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        HRESULT hr = copy_element(vartype_of(psa), static_cast<char*>(copy->pvData) + i * copy->cbElements,
                                  static_cast<char*>(psa->pvData) + i * psa->cbElements);
        if (FAILED(hr)) {
            // Elements not yet reached are still zero, and the copy has no locks, so the ordinary
            // destroy can take it apart.
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData)
        return E_INVALIDARG;
    // Until SafeArrayUnaccessData takes this lock back, SafeArrayDestroy refuses to free the data.
    // The pointer handed out is null for an array without elements.
    SafeArrayLock(psa);
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    return SafeArrayUnlock(psa);
}
}
