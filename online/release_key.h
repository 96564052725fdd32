#pragma once
// The public key (Ed25519, PEM) that releases are checked against. Its definition is a source
// generated at build time and linked into each program: the maker's key into tavelo.
extern const char kReleasePublicKeyPem[];
