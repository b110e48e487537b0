#pragma once
// Keeps what the code under test prints to std::cout.

#include <iostream>
#include <sstream>
#include <string>

namespace testutil {

/// Sends std::cout into a string for the lifetime of the object.
class CaptureCout {
public:
    CaptureCout() : m_old(std::cout.rdbuf(m_text.rdbuf())) {}
    ~CaptureCout() { std::cout.rdbuf(m_old); }
    CaptureCout(const CaptureCout&) = delete;
    CaptureCout& operator=(const CaptureCout&) = delete;

    std::string str() const { return m_text.str(); }
    bool Has(const std::string& what) const { return m_text.str().find(what) != std::string::npos; }

private:
    std::ostringstream m_text;
    std::streambuf* m_old;
};

}  // namespace testutil
