"""generate_keypair, sign_skill and verify_skill: Ed25519 over the skill's
fingerprint, keys and signatures as strict Base64, checked against OpenSSL's
Ed25519 (the `cryptography` package) and RFC 8032's test vectors."""

import base64
import hashlib

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from hypothesis import given, settings
from hypothesis import strategies as st

import tolvane

SKILL = """@skill[name=deploy, version=1]: Deploy
Ship a build; see [the runbook](https://example.org/runbook).
@step[order=1]: Build
Run `make release`.
@step[order=2]
Apply the manifest.
@/skill
"""


def b64(data):
    return base64.b64encode(data).decode()


def raw_public(private_key):
    return private_key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def fingerprint(source):
    return tolvane.hash_skill(source).encode()


def error_of(function, *args):
    with pytest.raises(ValueError) as e:
        function(*args)
    return str(e.value)


# ------------------------------------------------------------ keys


def test_generate_keypair_form():
    private, public = tolvane.generate_keypair()
    assert isinstance(private, str) and isinstance(public, str)
    for key in (private, public):
        assert len(key) == 44 and key.endswith("=") and not key.endswith("==")
        assert len(base64.b64decode(key, validate=True)) == 32
    # The public key is the one RFC 8032 derives from the seed.
    seed = base64.b64decode(private)
    assert raw_public(Ed25519PrivateKey.from_private_bytes(seed)) == base64.b64decode(public)


def test_generate_keypair_is_fresh():
    keys = {tolvane.generate_keypair() for _ in range(20)}
    assert len(keys) == 20
    assert len({k[0] for k in keys}) == 20


# ------------------------------------------------------------ sign and verify


def test_sign_verify_round_trip():
    private, public = tolvane.generate_keypair()
    sig = tolvane.sign_skill(SKILL, private)
    assert len(sig) == 88 and sig.endswith("==")
    assert tolvane.sign_skill(SKILL, private) == sig  # deterministic
    assert tolvane.verify_skill(SKILL, sig, public) is True
    assert tolvane.verify_skill(source=SKILL, signature_b64=sig, public_key_b64=public) is True


@pytest.mark.parametrize("changed, still_valid", [
    (SKILL.replace("Apply the manifest.", "Apply the other manifest."), False),
    (SKILL.replace("https://example.org/runbook", "https://evil.example/runbook"), False),
    (SKILL.replace("@step[order=2]", "@step[order=3]"), False),
    (SKILL.replace("name=deploy, version=1", "name=renamed, version=7"), True),
    (SKILL.replace("@step[order=1]: Build", "@step[order=1]: Compile"), True),
])
def test_verification_follows_the_fingerprint(changed, still_valid):
    private, public = tolvane.generate_keypair()
    sig = tolvane.sign_skill(SKILL, private)
    assert tolvane.verify_skill(changed, sig, public) is still_valid


def test_wrong_key_or_signature_is_false():
    private, public = tolvane.generate_keypair()
    _, other_public = tolvane.generate_keypair()
    sig = tolvane.sign_skill(SKILL, private)
    assert tolvane.verify_skill(SKILL, sig, other_public) is False
    flipped = bytearray(base64.b64decode(sig))
    flipped[10] ^= 1
    assert tolvane.verify_skill(SKILL, b64(bytes(flipped)), public) is False


def test_any_32_bytes_are_a_seed():
    # A public key given as the private key is still a valid 32-byte seed.
    _, public = tolvane.generate_keypair()
    sig = tolvane.sign_skill(SKILL, public)
    derived = raw_public(Ed25519PrivateKey.from_private_bytes(base64.b64decode(public)))
    assert tolvane.verify_skill(SKILL, sig, b64(derived)) is True


# ------------------------------------------------------------ independent implementations

# RFC 8032, section 7.1: (secret key, public key, message, signature).
RFC8032 = [
    ("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     b"",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"),
    ("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
     bytes.fromhex("72"),
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"),
    ("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
     bytes.fromhex("af82"),
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"),
    ("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     hashlib.sha512(b"abc").digest(),
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"),
]


@pytest.mark.parametrize("secret, public, message, signature", RFC8032)
def test_rfc8032_vectors(secret, public, message, signature):
    seed, pub = bytes.fromhex(secret), bytes.fromhex(public)
    reference = Ed25519PrivateKey.from_private_bytes(seed)
    # The reference reproduces the RFC's own signature ...
    assert reference.sign(message).hex() == signature
    # ... and ours, made from the RFC's seed, verifies under the RFC's public
    # key and is the very signature the reference makes for the fingerprint.
    ours = tolvane.sign_skill(SKILL, b64(seed))
    assert tolvane.verify_skill(SKILL, ours, b64(pub)) is True
    assert base64.b64decode(ours) == reference.sign(fingerprint(SKILL))
    Ed25519PublicKey.from_public_bytes(pub).verify(base64.b64decode(ours), fingerprint(SKILL))


@settings(max_examples=30, deadline=None)
@given(st.binary(min_size=32, max_size=32))
def test_signed_here_verifies_there(seed):
    sig = base64.b64decode(tolvane.sign_skill(SKILL, b64(seed)))
    public = Ed25519PrivateKey.from_private_bytes(seed).public_key()
    public.verify(sig, fingerprint(SKILL))  # raises if invalid
    with pytest.raises(InvalidSignature):
        public.verify(sig, fingerprint(SKILL.replace("Build", "Make").replace("make", "build")))


@settings(max_examples=30, deadline=None)
@given(st.binary(min_size=32, max_size=32), st.sampled_from(["Run `make release`.", "Ship \u00e9t\u00e9 \U0001F680"]))
def test_signed_there_verifies_here(seed, text):
    source = SKILL.replace("Run `make release`.", text)
    key = Ed25519PrivateKey.from_private_bytes(seed)
    sig = b64(key.sign(fingerprint(source)))
    assert tolvane.verify_skill(source, sig, b64(raw_public(key))) is True
    assert tolvane.verify_skill(SKILL + "@skill\n@/skill\n", sig, b64(raw_public(key))) is (source == SKILL)


# ------------------------------------------------------------ strict verification

P = 2**255 - 19
D = (-121665 * pow(121666, P - 2, P)) % P


def decompresses(data):
    """Whether 32 bytes decode to a curve point (x^2 has a square root)."""
    y = (int.from_bytes(data, "little") & ((1 << 255) - 1)) % P
    x2 = (y * y - 1) * pow(D * y * y + 1, P - 2, P) % P
    return x2 == 0 or pow(x2, (P - 1) // 2, P) == 1


IDENTITY = bytes([1]) + bytes(31)
SMALL_ORDER = [
    IDENTITY,
    bytes(32),                                      # y = 0, order 4
    bytes.fromhex("ec" + "ff" * 30 + "7f"),        # y = -1, order 2
    bytes([1]) + bytes(30) + bytes([0x80]),         # the identity with the sign bit set
]


def test_identity_key_and_identity_signature_do_not_verify():
    # Under cofactorless non-strict verification the identity as public key
    # and (R = identity, S = 0) satisfy the equation for every message: one
    # fixed signature would pass for any skill. Strict verification refuses.
    sig = IDENTITY + bytes(32)
    assert tolvane.verify_skill(SKILL, b64(sig), b64(IDENTITY)) is False
    assert tolvane.verify_skill("@skill\nAnything.\n@/skill\n", b64(sig), b64(IDENTITY)) is False


@pytest.mark.parametrize("key", SMALL_ORDER)
def test_small_order_keys_decode_but_never_verify(key):
    assert decompresses(key)
    private, _ = tolvane.generate_keypair()
    for sig in (IDENTITY + bytes(32), base64.b64decode(tolvane.sign_skill(SKILL, private)), bytes(64)):
        assert tolvane.verify_skill(SKILL, b64(sig), b64(key)) is False


NOT_POINTS = [bytes([2]) + bytes(31), bytes([7]) + bytes(31), bytes([2]) + bytes(30) + bytes([0x80])]


@pytest.mark.parametrize("key", NOT_POINTS)
def test_key_that_is_not_a_point(key):
    assert not decompresses(key)
    sig = tolvane.sign_skill(SKILL, tolvane.generate_keypair()[0])
    assert error_of(tolvane.verify_skill, SKILL, sig, b64(key)) == \
        "Invalid public key: signature error: Cannot decompress Edwards point"


@settings(max_examples=200, deadline=None)
@given(st.binary(min_size=32, max_size=32))
def test_decompression_agrees_with_the_curve_equation(key):
    sig = b64(bytes(64))
    if decompresses(key):
        assert tolvane.verify_skill(SKILL, sig, b64(key)) is False
    else:
        assert error_of(tolvane.verify_skill, SKILL, sig, b64(key)).endswith("Cannot decompress Edwards point")


# ------------------------------------------------------------ errors

SEED = b64(bytes(range(32)))


@pytest.mark.parametrize("key, message", [
    ("AAA!" + SEED[4:], "Invalid private key: Invalid symbol 33, offset 3."),
    (" " + SEED, "Invalid private key: Invalid symbol 32, offset 0."),
    (SEED + "\n", "Invalid private key: Invalid symbol 10, offset 44."),
    (SEED[:20] + "\u00e9" + SEED[21:], "Invalid private key: Invalid symbol 195, offset 20."),
    (SEED[:-1], "Invalid private key: Invalid padding"),
    (SEED + "=", "Invalid private key: Invalid padding"),
    (SEED[:-1] + "A", "Private key must be 32 bytes"),  # 44 symbols: 33 bytes
    ("AA==AA==", "Invalid private key: Invalid padding"),
    ("====", "Invalid private key: Invalid padding"),
    ("AAAAA", "Invalid private key: Invalid input length: 5"),
    ("AAAAA===", "Invalid private key: Invalid input length: 5"),
    ("AB==", "Invalid private key: Invalid last symbol 66, offset 1."),
    ("AAB=", "Invalid private key: Invalid last symbol 66, offset 2."),
    (SEED[:42] + "B=", "Invalid private key: Invalid last symbol 66, offset 42."),
    ("", "Private key must be 32 bytes"),
    (b64(bytes(31)), "Private key must be 32 bytes"),
    (b64(bytes(64)), "Private key must be 32 bytes"),
])
def test_private_key_errors(key, message):
    assert error_of(tolvane.sign_skill, SKILL, key) == message


def test_seed_followed_by_public_key_is_rejected():
    private, public = tolvane.generate_keypair()
    both = b64(base64.b64decode(private) + base64.b64decode(public))
    assert error_of(tolvane.sign_skill, SKILL, both) == "Private key must be 32 bytes"


def test_verify_errors_in_order():
    private, public = tolvane.generate_keypair()
    sig = tolvane.sign_skill(SKILL, private)
    cases = [
        ((sig[:-1], public), "Invalid signature: Invalid padding"),
        ((sig[:-1], "!"), "Invalid signature: Invalid padding"),  # the signature is checked first
        ((public, sig), "Signature must be 64 bytes"),            # arguments swapped
        ((sig, public + " "), "Invalid public key: Invalid symbol 32, offset 44."),
        ((sig, b64(bytes(33))), "Public key must be 32 bytes"),
        ((sig, b64(NOT_POINTS[0])), "Invalid public key: signature error: Cannot decompress Edwards point"),
    ]
    for (s, p), message in cases:
        assert error_of(tolvane.verify_skill, SKILL, s, p) == message


def test_no_skill_block_comes_before_key_checks():
    assert error_of(tolvane.sign_skill, "Just text.", "!") == "No @skill block found"
    assert error_of(tolvane.verify_skill, "Just text.", "!", "!") == "No @skill block found"
    assert error_of(tolvane.sign_skill, "@skill\n@end\n", "!").startswith("Parse error: ")


ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def python_strict(text):
    """The decoded bytes when `text` is canonical padded Base64, else None."""
    try:
        data = base64.b64decode(text, validate=True)
    except ValueError:
        return None
    return data if b64(data) == text else None


@settings(max_examples=400, deadline=None)
@given(st.one_of(
    st.text(alphabet=ALPHABET + "=", max_size=48),
    st.text(alphabet=ALPHABET + "= -_\n", max_size=48),
    st.binary(min_size=0, max_size=40).map(b64),
))
def test_decoder_accepts_exactly_canonical_base64(text):
    expected = python_strict(text)
    try:
        sig = tolvane.sign_skill(SKILL, text)
    except ValueError as e:
        message = str(e)
        if expected is None:
            assert message.startswith("Invalid private key: ")
        else:
            assert message == "Private key must be 32 bytes" and len(expected) != 32
        return
    assert expected is not None and len(expected) == 32
    reference = Ed25519PrivateKey.from_private_bytes(expected)
    assert base64.b64decode(sig) == reference.sign(fingerprint(SKILL))
