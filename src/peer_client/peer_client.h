// The peer client's front header: the one-shot client (peer_http.h), sealed and face-to-face
// JSON posts (sealed_post.h), the identity challenge (identity_challenge.h) and the upload
// client (upload_http.h), and the outgoing transfers: starting sends (outgoing_transfer.h), the
// upload driver (upload_driver.h). Every request opens
// a connection of its own and closes it after the reply; nothing is pooled.
#pragma once

#include "peer_client/identity_challenge.h"
#include "peer_client/outgoing_transfer.h"
#include "peer_client/upload_driver.h"
#include "peer_client/peer_http.h"
#include "peer_client/sealed_post.h"
#include "peer_client/upload_http.h"
