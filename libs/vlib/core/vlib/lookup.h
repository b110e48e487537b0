#pragma once
// Tables that relate the values of one enumeration to their names, for printing values and
// parsing names. Each table is built once during static initialisation from name/value pairs
// and then only read. The pairs are kept three times (in the order given, sorted by name and
// sorted by value) so that both directions are bisections without sorting at lookup time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vlib/noncopyable.h"
#include "vlib/sys/sync.h"
#include "vlib/vstring.h"
#include "vlib/vtl/fixedvector.h"

namespace VLib {

namespace Detail {
/// Bytewise order of zero-terminated names (as unsigned bytes, a prefix first). A missing name
/// sorts after every name and equal to another missing one.
int CompareLookupNames(const char* a, const char* b);
}  // namespace Detail

/// Enum is an enumeration or an unsigned 64-bit integer type; N the number of entries.
template <class Enum, std::size_t N>
class Lookup : NonCopyable {
    static_assert(std::is_enum_v<Enum> || std::is_same_v<Enum, std::uint64_t>,
                  "a lookup table maps an enumeration or a 64-bit flag value");

public:
    struct LookupData {
        const char* name = nullptr;  ///< a literal that lives as long as the program; null: unused
        Enum value = Enum();
    };
    using Entries = VTL::fixedvector<LookupData, N, 0, 0>;

    /// Builds the table from pairs name1, value1, name2, value2, ... ended by a null name. At most
    /// N pairs are taken; a null name ends the list earlier. The pairs are checked for their types
    /// at compile time, so a value of the wrong width cannot be misread.
    template <class... Pairs>
    Lookup(const char* tableName, Enum defaultValue, const char* defaultName, Pairs... pairs)
        : m_tableName(tableName ? tableName : ""),
          m_given(N, LookupData()),
          m_byName(N, LookupData()),
          m_byValue(N, LookupData()),
          m_defaultValue(defaultValue),
          m_defaultName(defaultName ? defaultName : "") {
        if (s_instance)
            DebugBreak();  // a second table of one type is a programming error
        else
            s_instance = this;
        ReadPairs(0, pairs...);
        SortEntries(m_byName, [](const LookupData& a, const LookupData& b) {
            return Detail::CompareLookupNames(a.name, b.name) < 0;
        });
        SortEntries(m_byValue,
                    [](const LookupData& a, const LookupData& b) { return ValueKey(a.value) < ValueKey(b.value); });
    }

    ~Lookup() {
        if (s_instance == this)
            s_instance = nullptr;
        else
            DebugBreak();
    }

    /// The name of value, or the default name when no named entry has it. With several entries
    /// of one value the first in given order answers.
    const char* GetName(Enum value) const {
        const LookupData* first = m_byValue.begin();
        const LookupData* last = m_byValue.end();
        const LookupData* it = std::lower_bound(
            first, last, value, [](const LookupData& e, Enum v) { return ValueKey(e.value) < ValueKey(v); });
        // Entries without a name share value 0 with the named ones; skip them to a named one.
        for (; it != last && ValueKey(it->value) == ValueKey(value); ++it)
            if (it->name) return it->name;
        return m_defaultName.c_str();
    }

    /// The value named name, or the default value when no entry has that name.
    Enum GetValue(const char* name) const {
        if (!name) return m_defaultValue;
        const LookupData* first = m_byName.begin();
        const LookupData* last = m_byName.end();
        const LookupData* it = std::lower_bound(first, last, name, [](const LookupData& e, const char* n) {
            return Detail::CompareLookupNames(e.name, n) < 0;
        });
        if (it != last && it->name && Detail::CompareLookupNames(it->name, name) == 0) return it->value;
        return m_defaultValue;
    }

    const String& GetTableName() const { return m_tableName; }
    Enum GetDefaultValue() const { return m_defaultValue; }
    const char* GetDefaultName() const { return m_defaultName.c_str(); }
    /// The entries in the order given, by name and by value; each holds N entries.
    const Entries& GivenOrder() const { return m_given; }
    const Entries& SortedByName() const { return m_byName; }
    const Entries& SortedByValue() const { return m_byValue; }

    /// The table of this type, or null while there is none.
    static const Lookup* GetInstance() { return s_instance; }

private:
    /// Signed order for enumerations, unsigned for the 64-bit table.
    static auto ValueKey(Enum v) {
        if constexpr (std::is_enum_v<Enum>)
            return static_cast<long long>(static_cast<std::make_signed_t<std::underlying_type_t<Enum>>>(v));
        else
            return static_cast<std::uint64_t>(v);
    }

    void ReadPairs(std::size_t) {}
    void ReadPairs(std::size_t, const char*) {}
    void ReadPairs(std::size_t, std::nullptr_t) {}
    template <class V, class... Rest>
    void ReadPairs(std::size_t i, const char* name, V value, Rest... rest) {
        static_assert(std::is_same_v<V, Enum> || std::is_integral_v<V> || std::is_enum_v<V>,
                      "each name is followed by its value");
        if (!name || i >= N) return;
        const LookupData entry{name, static_cast<Enum>(value)};
        m_given[i] = entry;
        m_byName[i] = entry;
        m_byValue[i] = entry;
        ReadPairs(i + 1, rest...);
    }

    /// Stable sort: straight insertion for small tables, the library's stable sort otherwise.
    template <class Less>
    static void SortEntries(Entries& entries, Less less) {
        LookupData* first = entries.begin();
        LookupData* last = entries.end();
        if (N <= 32) {
            for (LookupData* i = first + (first != last ? 1 : 0); i < last; ++i) {
                LookupData moving = *i;
                LookupData* j = i;
                for (; j > first && less(moving, *(j - 1)); --j) *j = *(j - 1);
                *j = moving;
            }
        } else {
            std::stable_sort(first, last, less);
        }
    }

    String m_tableName;
    Entries m_given;
    Entries m_byName;
    Entries m_byValue;
    Enum m_defaultValue;
    String m_defaultName;

    static inline Lookup* s_instance = nullptr;
};

}  // namespace VLib
