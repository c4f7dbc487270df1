/*
 * Wraps one pthread key: Create makes it once, Set fails and Get yields null before that, and the
 * destructor deletes it.
 */
#include "TlsKey.h"

#include <cerrno>

namespace platform {

TlsKey::~TlsKey() {
    if (created_) pthread_key_delete(key_);
}

int TlsKey::Create(TlsCleanup cleanup) {
    if (created_) return 0;
    const int rc = pthread_key_create(&key_, cleanup);
    if (rc == 0) created_ = true;
    return rc;
}

int TlsKey::Set(void* value) {
    if (!created_) return EINVAL;
    return pthread_setspecific(key_, value);
}

void* TlsKey::Get() const {
    return created_ ? pthread_getspecific(key_) : nullptr;
}

}  // namespace platform
