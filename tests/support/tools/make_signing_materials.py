#!/usr/bin/python3
"""Makes signing materials for tests: certificates, a .p12 with its password and CMS-signed
provisioning profiles, all generated on the spot (nothing is copied from anywhere).

Usage: make_signing_materials.py DIR < request.json

The request (JSON, every member optional):
  {
    "team": "TEAM123456", "studio": "Test Studio", "password": "secret-p12",
    "distributionKind": "Apple Distribution",   # or "iPhone Distribution", "iOS Distribution"
    "developmentKind": "Apple Development",     # or "iPhone Developer", "iOS Development"
    "p12": "certificate.p12",            # distribution certificate + key (AES); null: none
    "passwordFile": "password.txt",      # the password, no line end; null: none
    "legacyP12": "legacy.p12",           # the same identity with RC2-40 (needs the openssl program)
    "certificates": true,                # distribution.cer / development.cer (DER) beside them
    "profiles": [
      {"file": "adhoc.mobileprovision", "kind": "adhoc|appstore|development|enterprise",
       "bundle": "com.corvane.demo", "team": "...", "name": "...", "uuid": "...",
       "expiresInDays": 365,             # negative: expired; null: no ExpirationDate
       "certificate": "distribution|development|none|other",
       "commonNames": ["..."],           # the embedded certificate's CNs instead
       "applicationIdentifier": "...",   # verbatim instead of TEAM.bundle
       "set": {"Key": value},            # top-level keys replaced (JSON values)
       "remove": ["Key"],                # top-level keys removed
       "content": "text",                # embed this text instead of the property list
       "binary": false,                  # binary property list
       "truncate": 100}                  # keep only this many bytes of the DER envelope
    ]
  }
Prints one JSON object: {"files": {name: path}, "distributionName": ..., "developmentName": ...}.
"""

import datetime
import json
import os
import plistlib
import subprocess
import sys
import uuid

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import pkcs7, pkcs12
from cryptography.x509.oid import NameOID

NOW = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
# Property lists store dates as UTC without a zone.
PLIST_NOW = NOW.replace(tzinfo=None)


def make_certificate(common_names, team, org, issuer_name=None, issuer_key=None, days=365, ca=False):
    key = ec.generate_private_key(ec.SECP256R1())
    attributes = [x509.NameAttribute(NameOID.USER_ID, team)] if team else []
    attributes += [x509.NameAttribute(NameOID.COMMON_NAME, cn) for cn in common_names]
    if team:
        attributes.append(x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, team))
    attributes += [x509.NameAttribute(NameOID.ORGANIZATION_NAME, org), x509.NameAttribute(NameOID.COUNTRY_NAME, "US")]
    subject = x509.Name(attributes)
    builder = (
        x509.CertificateBuilder()
        .subject_name(subject)
        .issuer_name(issuer_name or subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(NOW - datetime.timedelta(days=1))
        .not_valid_after(NOW + datetime.timedelta(days=days))
        .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
    )
    if not ca:
        builder = builder.add_extension(
            x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.CODE_SIGNING]), critical=True)
    certificate = builder.sign(issuer_key or key, hashes.SHA256())
    return key, certificate


def write(path, data, mode=0o600):
    with open(path, "wb") as handle:
        handle.write(data)
    os.chmod(path, mode)


def profile_bytes(entry, defaults, signer, certificates):
    team = entry.get("team", defaults["team"])
    bundle = entry.get("bundle", "com.corvane.demo")
    kind = entry.get("kind", "adhoc")
    plist = {
        "AppIDName": "Corvane Test",
        "ApplicationIdentifierPrefix": [team],
        "CreationDate": PLIST_NOW - datetime.timedelta(days=1),
        "Name": entry.get("name", "%s %s %s" % (kind, bundle, team)),
        "TeamIdentifier": [team],
        "TeamName": defaults["studio"],
        "TimeToLive": 365,
        "UUID": entry.get("uuid", str(uuid.uuid4()).upper()),
        "Version": 1,
        "Entitlements": {
            "application-identifier": entry.get("applicationIdentifier", "%s.%s" % (team, bundle)),
            "com.apple.developer.team-identifier": team,
            "get-task-allow": kind == "development",
            "keychain-access-groups": ["%s.*" % team],
        },
    }
    days = entry.get("expiresInDays", 365)
    if days is not None:
        plist["ExpirationDate"] = PLIST_NOW + datetime.timedelta(days=days)
    if kind in ("adhoc", "development"):
        plist["ProvisionedDevices"] = ["00008030-001A2B3C4D5E6F70", "00008101-000A11B22C33D44E"]
    if kind == "enterprise":
        plist["ProvisionsAllDevices"] = True

    certificate_kind = entry.get("certificate", "development" if kind == "development" else "distribution")
    if "commonNames" in entry:
        _, cert = make_certificate(entry["commonNames"], team, defaults["studio"])
        plist["DeveloperCertificates"] = [cert.public_bytes(serialization.Encoding.DER)]
    elif certificate_kind == "other":
        _, cert = make_certificate(["iPhone Developer: Someone Else"], team, defaults["studio"])
        plist["DeveloperCertificates"] = [cert.public_bytes(serialization.Encoding.DER)]
    elif certificate_kind != "none":
        plist["DeveloperCertificates"] = [certificates[certificate_kind].public_bytes(serialization.Encoding.DER)]

    for key in entry.get("remove", []):
        plist.pop(key, None)
    for key, value in entry.get("set", {}).items():
        plist[key] = value

    if "content" in entry:
        content = entry["content"].encode("utf-8")
    elif entry.get("binary"):
        content = plistlib.dumps(plist, fmt=plistlib.FMT_BINARY)
    else:
        content = plistlib.dumps(plist, fmt=plistlib.FMT_XML)

    ca_key, ca_cert = signer
    der = (
        pkcs7.PKCS7SignatureBuilder()
        .set_data(content)
        .add_signer(ca_cert, ca_key, hashes.SHA256())
        .sign(serialization.Encoding.DER, [pkcs7.PKCS7Options.Binary])
    )
    if "truncate" in entry:
        der = der[: entry["truncate"]]
    return der


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    request = json.load(sys.stdin)
    defaults = {
        "team": request.get("team", "TEAM123456"),
        "studio": request.get("studio", "Test Studio"),
    }
    password = request.get("password", "secret-p12")
    team = defaults["team"]
    studio = defaults["studio"]

    ca_key, ca_cert = make_certificate(["Corvane Test Profile Signing"], None, "Corvane Tests", days=3650, ca=True)
    distribution_name = "%s: %s (%s)" % (request.get("distributionKind", "Apple Distribution"), studio, team)
    development_name = "%s: %s (%s)" % (request.get("developmentKind", "Apple Development"), studio, team)
    distribution_key, distribution = make_certificate([distribution_name], team, studio, ca_cert.subject, ca_key)
    _, development = make_certificate([development_name], team, studio, ca_cert.subject, ca_key)
    certificates = {"distribution": distribution, "development": development}

    files = {}

    def record(name, data):
        path = os.path.join(out, name)
        write(path, data)
        files[name] = path

    if request.get("certificates", True):
        record("distribution.cer", distribution.public_bytes(serialization.Encoding.DER))
        record("development.cer", development.public_bytes(serialization.Encoding.DER))
    p12_name = request.get("p12", "certificate.p12")
    if p12_name:
        record(p12_name, pkcs12.serialize_key_and_certificates(
            distribution_name.encode("utf-8"), distribution_key, distribution, None,
            serialization.BestAvailableEncryption(password.encode("utf-8"))))
    password_name = request.get("passwordFile", "password.txt")
    if password_name:
        record(password_name, password.encode("utf-8"))
    legacy_name = request.get("legacyP12")
    if legacy_name:
        # The RC2-40 certificate bag of older macOS exports; only the openssl program still writes it.
        key_pem = distribution_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                 serialization.NoEncryption())
        cert_pem = distribution.public_bytes(serialization.Encoding.PEM)
        path = os.path.join(out, legacy_name)
        environment = dict(os.environ, CORVANE_P12_PASSWORD=password)
        subprocess.run(["openssl", "pkcs12", "-export", "-legacy", "-out", path, "-passout", "env:CORVANE_P12_PASSWORD"],
                       input=key_pem + cert_pem, env=environment, check=True, capture_output=True)
        os.chmod(path, 0o600)
        files[legacy_name] = path

    for entry in request.get("profiles", []):
        record(entry["file"], profile_bytes(entry, defaults, (ca_key, ca_cert), certificates))

    json.dump({"files": files, "distributionName": distribution_name, "developmentName": development_name},
              sys.stdout)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
