#pragma once
// One process-wide instance of T, created and destroyed explicitly by the program.

#include <new>
#include <typeinfo>

#include "vlib/sys/memory.h"

namespace VLib {

namespace Detail {
/// Reports the use of a singleton before CreateInstance (an assertion of kind 0).
void ReportMissingSingleton(const std::type_info& type);
}  // namespace Detail

template <class T>
class Singleton {
public:
    /// Creates the instance when there is none; returns it.
    static T* CreateInstance() {
        if (!s_instance) {
            void* block = SMem::Allocate(sizeof(T), SMem::General, nullptr, 1, alignof(T) > 16 ? alignof(T) : 16);
            if (!block) return nullptr;
            s_instance = new (block) T();
        }
        return s_instance;
    }
    /// Destroys the instance; returns whether there was one.
    static bool DestroyInstance() {
        T* instance = s_instance;
        if (!instance) return false;
        s_instance = nullptr;
        instance->~T();
        SMem::Free(instance);
        return true;
    }
    /// The instance; reports an assertion and returns null when there is none yet.
    static T* GetInstance() {
        if (!s_instance) Detail::ReportMissingSingleton(typeid(T));
        return s_instance;
    }
    static bool Exists() { return s_instance != nullptr; }

private:
    static inline T* s_instance = nullptr;
};

}  // namespace VLib
