#!/usr/bin/python3
"""Makes a key and certificate (PEM) for the FTPS tests.

  make_cert.py --out NAME [--names 127.0.0.1,localhost] [--valid-from DAYS]
               [--days N] [--ca-cert F --ca-key K] [--is-ca] [--cn CN] [--no-san]

Writes NAME.pem (certificate) and NAME.key. Without --ca-* the certificate is
self-signed. --valid-from is days from today (negative: in the past), so an
expired certificate is --valid-from -30 --days 10.
"""
import argparse
import datetime
import ipaddress

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--cn", default="veldrun test server")
    ap.add_argument("--names", default="127.0.0.1")
    ap.add_argument("--valid-from", type=int, default=-1)
    ap.add_argument("--days", type=int, default=30)
    ap.add_argument("--ca-cert")
    ap.add_argument("--ca-key")
    ap.add_argument("--is-ca", action="store_true")
    ap.add_argument("--no-san", action="store_true", help="no subjectAltName at all")
    args = ap.parse_args()

    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, args.cn),
                         x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Veldrun Tests")])
    issuer, signer = subject, key
    if args.ca_cert:
        with open(args.ca_cert, "rb") as f:
            issuer = x509.load_pem_x509_certificate(f.read()).subject
        with open(args.ca_key, "rb") as f:
            signer = serialization.load_pem_private_key(f.read(), password=None)
    start = datetime.datetime.utcnow() + datetime.timedelta(days=args.valid_from)
    builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(start).not_valid_after(start + datetime.timedelta(days=args.days)))
    if args.is_ca:
        builder = builder.add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        builder = builder.add_extension(x509.KeyUsage(
            digital_signature=True, content_commitment=False, key_encipherment=False,
            data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
            encipher_only=False, decipher_only=False), critical=True)
    elif not args.no_san:
        sans = []
        for name in filter(None, args.names.split(",")):
            try:
                sans.append(x509.IPAddress(ipaddress.ip_address(name)))
            except ValueError:
                sans.append(x509.DNSName(name))
        builder = builder.add_extension(x509.SubjectAlternativeName(sans), critical=False)
    cert = builder.sign(signer, hashes.SHA256())
    with open(args.out + ".key", "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                  serialization.NoEncryption()))
    with open(args.out + ".pem", "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))


if __name__ == "__main__":
    main()
