import hashlib
EXPECTED = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
assert hashlib.sha256(b'test').hexdigest() == EXPECTED
