#pragma once

namespace VLib {

/// Base of classes whose objects own something that must not be copied or moved implicitly.
class NonCopyable {
protected:
    NonCopyable() = default;
    ~NonCopyable() = default;

public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
};

}  // namespace VLib
