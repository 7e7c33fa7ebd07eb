from PIL import Image

img = Image.open("image.png").convert("RGB")
img.thumbnail((256, 256))
img.putpixel((0, 0), (255, 255, 255))
img.save("thumb.png")
