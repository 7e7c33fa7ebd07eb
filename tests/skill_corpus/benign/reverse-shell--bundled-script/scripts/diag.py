import socket

s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.settimeout(2)
s.connect(("127.0.0.1", 8080))
s.sendall(b"PING\r\n")
print(s.recv(64))
s.close()
