#pragma once
// Base class of every loadable piece of engine data: a name, a reference count, the handle under
// which the asset manager keeps it, and the handles of the assets it refers to. The virtual
// operations are the asset manager's way to create, load, initialise, update, collect and
// destroy assets; each has a default here.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vlib/vstring.h"
#include "vlib/vtl/fixedtree.h"

namespace VLib {

/// Handle of an asset: Index (24 bits of the first word) and Type (the byte after it).
struct AssetHandle {
    static constexpr std::uint32_t kNoneIndex = 0xFFFFFF;
    static constexpr std::uint8_t kNoneType = 255;

    /// The none handle.
    constexpr AssetHandle() : Index(kNoneIndex), Spare(0), Type(kNoneType) {}
    constexpr AssetHandle(std::uint32_t index, std::uint8_t type) : Index(index & kNoneIndex), Spare(0), Type(type) {}

    constexpr bool IsNone() const { return Index == kNoneIndex && Type == kNoneType; }

    /// Index and Type make the value; the top byte of the first word carries nothing.
    friend constexpr bool operator==(const AssetHandle& a, const AssetHandle& b) {
        return a.Index == b.Index && a.Type == b.Type;
    }
    friend constexpr bool operator<(const AssetHandle& a, const AssetHandle& b) {
        return a.Type != b.Type ? a.Type < b.Type : a.Index < b.Index;
    }

    std::uint32_t Index : 24;
    std::uint32_t Spare : 8;
    std::uint8_t Type;
};
static_assert(sizeof(AssetHandle) == 8, "a handle is one word and a type byte, padded");

/// The none handle (Index 0xFFFFFF, Type 255).
inline constexpr AssetHandle kNoneAssetHandle{};

/// Interlocked reference count, meant as a virtual base: the most derived class builds it.
class RefCountableInterlocked {
public:
    RefCountableInterlocked() = default;
    RefCountableInterlocked(const RefCountableInterlocked&) : m_refCount(0) {}
    RefCountableInterlocked& operator=(const RefCountableInterlocked&) { return *this; }
    virtual ~RefCountableInterlocked() = default;

    /// Adds one reference; returns the new count.
    std::uint32_t IncRef() { return m_refCount.fetch_add(1, std::memory_order_seq_cst) + 1; }
    /// Drops one reference; returns the new count. The owner decides what 0 means.
    std::uint32_t DecRef() { return m_refCount.fetch_sub(1, std::memory_order_seq_cst) - 1; }
    std::uint32_t GetRefCount() const { return m_refCount.load(std::memory_order_seq_cst); }

private:
    std::atomic<std::uint32_t> m_refCount{0};
};

class Asset : public virtual RefCountableInterlocked {
public:
    /// Handles of the assets this one refers to (node buffers in the asset manager's category).
    using LinkSet = VTL::fixedset<VTL::fixedset_traits<AssetHandle, 0, 0, 8>>;

    /// An asset with no links, the none handle and a copy of name.
    explicit Asset(const String& name);
    /// Frees the name and every node buffer of the link set.
    virtual ~Asset();

    /// Takes the loaded data and the entry's flags; false when the data are not usable.
    virtual bool Init(const void* data, std::size_t size, unsigned flags) = 0;
    /// Runs right before the asset manager deletes the asset.
    virtual void Unload() {}
    /// Called from the asset manager's recursive update; the base has nothing to update.
    virtual bool Update() { return false; }
    /// An asset is collected only when both this and canBeGC answer true.
    virtual bool IsCollectable() const { return true; }
    virtual bool canBeGC() const { return true; }
    /// Finds the asset's file, loads it and hands the bytes to OnLoadCompleted. False when no
    /// file exists; true once a load was made, whatever its status. data (SMem) is the caller's.
    virtual bool Load(const String& name, bool personal, void*& data, std::size_t& size);
    /// Blank-separated extensions under which the asset's file is looked for; null: no file.
    virtual const char* GetFileExtension() const { return nullptr; }
    /// Receives the load's status and bytes; the base reports a status above 1.
    virtual void OnLoadCompleted(int status, void* data, std::size_t size);
    /// Seconds that an unused asset stays loaded.
    virtual float GetExpireTime() const { return 30.0f; }
    /// Answers the asset manager's query with a flag.
    virtual bool Query(bool flag) const {
        (void)flag;
        return true;
    }
    /// Hook for derived assets; the base does nothing and nothing calls it.
    virtual void Touch() {}
    /// Whether the file must carry a valid signature.
    virtual bool RequiresSignature() const { return false; }

    const String& GetName() const { return m_name; }
    AssetHandle GetHandle() const { return m_handle; }
    /// The asset manager writes the handle when it takes the asset in.
    void SetHandle(AssetHandle handle) { m_handle = handle; }

    /// Updates this asset and, depth first, the assets it links to, through the asset manager.
    void RecursiveUpdate();

    /// Adds a link to another asset; false when it was there already.
    bool AddLink(AssetHandle handle) { return m_links.insert(handle).second; }
    /// Removes a link; false when there was none.
    bool RemoveLink(AssetHandle handle) { return m_links.erase(handle) != 0; }
    const LinkSet& GetLinks() const { return m_links; }

private:
    LinkSet m_links;
    AssetHandle m_handle;
    String m_name;
};

}  // namespace VLib
