/*
 * Keeps one process-wide session, built on the shared option objects and output buffer, and a
 * per-thread pointer. While an OwnTextureSession lives, that pointer names the session built on
 * its own members.
 */
#include "texture/TextureSession.h"

#include "texture/TextureFileProcessor.h"

namespace {

thread_local TextureSession* t_session = nullptr;

}  // namespace

TextureSession& TextureSession::Process() {
    static TextureSession session(g_CompressionOptions, g_Compressor, g_InputOptions, g_OutputOptions,
                                  TextureOutput::ProcessOutputBuffer());
    return session;
}

TextureSession& TextureSession::Current() { return t_session != nullptr ? *t_session : Process(); }

OwnTextureSession::OwnTextureSession(TextureAhead* ahead)
    : m_session(m_compressionOptions, m_compressor, m_inputOptions, m_outputOptions, m_buffer), m_previous(t_session) {
    m_buffer.Storage = &m_storage;
    m_session.ahead = ahead;
    t_session = &m_session;
}

// Restoring the previous pointer, rather than clearing it, lets sessions nested on one thread
// unwind in order.
OwnTextureSession::~OwnTextureSession() { t_session = m_previous; }
