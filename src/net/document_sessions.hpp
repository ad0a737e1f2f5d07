// The TLS sessions of document requests (manifests), kept for the whole process and shared by
// its clients, so that a client made later resumes a session of an earlier one.
#pragma once

#include <curl/curl.h>

namespace carrowind {

// The share handle for document requests; nothing where libcurl could not make one.
CURLSH* document_sessions();

}  // namespace carrowind
